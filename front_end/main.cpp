// zorbel: decimal numbers written as text, turned into a binary file of
// fixed-width little-endian integers.
#include "front_end/program.h"
#include "platform/platform.h"
#include "streams/console.h"
#include "streams/run_settings.h"
#include "streams/text_stream.h"

namespace {

constexpr const char* no_null_device =
    "Could not open the null device in place of a closed standard stream!\n";

// Two names of a path's length each: kept out of the stack.
run_settings settings;

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened, so that none takes a standard stream's place.
  if (!platform::fill_closed_standard_streams()) {
    report(no_null_device);
    return -1;
  }
  return run_program(argc, argv, settings, standard_input_stream());
}
