// Converts one text file with one plain-word kernel, a given number of
// times over, into nothing: the program that count_instructions.sh runs
// under an instruction counter. Two counts that differ only in the number
// of passes give what one pass costs, without the start-up.
//
//   kernel_passes KERNEL WIDTH PASSES FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "number_writer/word_loop.h"
#include "streams/text_stream.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: kernel_passes KERNEL WIDTH PASSES FILE\n", stderr);
    return 2;
  }
  const plain_kernel* kernel = nullptr;
  for (std::size_t k = 0; k < runnable_kernel_count(); ++k) {
    if (std::strcmp(runnable_kernel(k).name, argv[1]) == 0) kernel = &runnable_kernel(k);
  }
  if (kernel == nullptr) {
    std::fprintf(stderr, "kernel_passes: no kernel %s runs here\n", argv[1]);
    return 2;
  }
  const auto width = static_cast<std::int8_t>(std::atoi(argv[2]));
  const int passes = std::atoi(argv[3]);
  static text_stream input;
  static output_stream output;
  output.file = platform::create_for_writing("/dev/null");
  for (int pass = 0; pass < passes; ++pass) {
    if (!open_text_stream(input, argv[4])) {
      std::fprintf(stderr, "kernel_passes: cannot read %s\n", argv[4]);
      return 2;
    }
    convert_words(input, width, false, output, *kernel);
    write_buffered(output);
    close_text_stream(input);
  }
  return 0;
}
