// Which kernel runs on which processor, from what the processor reports;
// and a kernel held for the run, as the tests' copies of the tool hold one.
#include "fast_path/plain_kernel_choice.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

bool has_x86_kernels() {
  for (std::size_t k = 0; k < runnable_kernel_count(); ++k) {
    if (std::strcmp(runnable_kernel(k).name, "sse2") == 0) return true;
  }
  return false;
}

// CPUID leaf 1 ECX, leaf 7 EBX, leaf 0x80000001 ECX and XCR0 as these
// processors report them. The AVX2 kernel is the fastest wherever it can
// run, AMD's processors before Zen 3 included: it has no PEXT, which they
// take tens to hundreds of cycles for, and nothing else slow on any of
// them; Zen 1, which runs each 256-bit operation as two halves, still does
// less work in it than in the SSE2 kernel, which takes about twice its
// instructions for a value, or more. Where it cannot run, the SSE2 kernel is the
// fastest that can.
TEST(PlainKernelChoice, TheFastestKernelEachProcessorCanRun) {
  if (!has_x86_kernels()) GTEST_SKIP() << "this build has no x86-64 kernels";
  struct processor {
    const char* name;
    x86_report report;
    const char* kernel;
  };
  const processor processors[] = {
      {"Zen 1 (family 17h)", {0x7ED8320B, 0x209C01A9, 0x35C233FF, 0x7}, "avx2"},
      {"Zen 2 (family 17h)", {0x7ED8320B, 0x219C91A9, 0x75C237FF, 0x7}, "avx2"},
      {"Zen 3 (family 19h)", {0x7EF8320B, 0x219C97A9, 0x75C237FF, 0x7}, "avx2"},
      {"Zen 4 (family 19h), with AVX-512", {0x7EF8320B, 0xF1BF97A9, 0x75C237FF, 0x2E7}, "avx2"},
      {"Alder Lake and Raptor Lake", {0x7FFAFBFF, 0x239CA7EB, 0x00000121, 0x207}, "avx2"},
      {"Haswell", {0x7FFAFBBF, 0x000027AB, 0x00000021, 0x7}, "avx2"},
      {"Sandy Bridge: AVX, no AVX2", {0x1FBAE3FF, 0x00000000, 0x00000001, 0x7}, "sse2"},
      // A guest that its hypervisor shows only part of the processor.
      {"Haswell guest without LZCNT", {0x7FFAFBBF, 0x000027AB, 0x00000001, 0x7}, "sse2"},
      {"Haswell guest without BMI1", {0x7FFAFBBF, 0x000027A3, 0x00000021, 0x7}, "sse2"},
      {"Zen 3 guest without POPCNT", {0x7E78320B, 0x219C97A9, 0x75C237FF, 0x7}, "sse2"},
      // A system that does not save the upper halves of the AVX registers,
      // or has not enabled the instruction that tells which it saves.
      {"Zen 3, system saving SSE state only", {0x7EF8320B, 0x219C97A9, 0x75C237FF, 0x3}, "sse2"},
      {"Zen 3, XSAVE off", {0x76F8320B, 0x219C97A9, 0x75C237FF, 0x7}, "sse2"},
  };
  for (const processor& p : processors) {
    EXPECT_STREQ(kernel_for(p.report).name, p.kernel) << p.name;
  }
}

TEST(PlainKernelChoice, AHeldKernelRunsWhereTheProcessorHasIt) {
  for (std::size_t k = 0; k < runnable_kernel_count(); ++k) {
    hold_plain_kernel(runnable_kernel(k).name);
    EXPECT_STREQ(chosen_plain_kernel().name, runnable_kernel(k).name);
  }
  // A kernel this build or this processor does not have, and none.
  const char* const names[] = {"", "avx2 ", nullptr};
  for (const char* name : names) {
    hold_plain_kernel(runnable_kernel(runnable_kernel_count() - 1).name);
    hold_plain_kernel(name);
    EXPECT_STREQ(chosen_plain_kernel().name, runnable_kernel(0).name) << (name ? name : "null");
  }
}

}  // namespace
