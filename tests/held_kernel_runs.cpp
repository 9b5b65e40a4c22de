// Whether the processor can run the kernel named: exits 0 if it can, and
// otherwise says so and exits 77, which the tests take for a skip.
//
//   held_kernel_runs KERNEL
#include <cstdio>
#include <cstring>

#include "fast_path/plain_words.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: held_kernel_runs KERNEL\n", stderr);
    return 2;
  }
  for (std::size_t k = 0; k < runnable_kernel_count(); ++k) {
    if (std::strcmp(runnable_kernel(k).name, argv[1]) == 0) return 0;
  }
  std::printf("skipped: this processor cannot run the %s kernel\n", argv[1]);
  return 77;
}
