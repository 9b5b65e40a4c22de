// zorbel: decimal numbers written as text, turned into a binary file of
// fixed-width little-endian integers.
#include "front_end/program.h"
#include "number_writer/run_settings.h"
#include "number_writer/text_stream.h"

namespace {

// Two names of a path's length each: kept out of the stack.
run_settings settings;

}  // namespace

int main(int argc, char** argv) {
  return run_program(argc, argv, settings, standard_input_stream());
}
