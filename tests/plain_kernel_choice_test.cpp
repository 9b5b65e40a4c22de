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

// CPUID's vendor, leaf 1 EAX and ECX, leaf 7 EBX, leaf 0x80000001 ECX,
// XCR0 and leaf 7 ECX as these processors report them (leaf 7 ECX as 0 for
// those without AVX-512, where it decides nothing). By what they can run:
// the AVX-512 kernel where the processor has what the PEXT kernel needs and
// AVX-512 F, BW, VL, VBMI and VBMI2, and the system saves the mask
// registers and all of the ZMM ones; the AVX2 kernels where the processor
// has AVX2, BMI1, LZCNT and POPCNT and the system saves the upper halves of
// the registers, the PEXT one only where it has BMI2 too; the SSE2 kernel
// anywhere. By speed: the AVX-512 kernel wherever it runs, timed against
// the others on Zen 5 (docs/kernels.md), a guest whose CPUID is the row
// below; Ice Lake, Sapphire Rapids and Zen 4 take it by what they report
// only, their rows made from the features their makers list. The PEXT
// kernel where PEXT takes a few cycles, Intel's and AMD's from Zen 3 on;
// the other AVX2 kernel where PEXT is microcoded, AMD's before Zen 3 and
// Hygon's, and where that is not known; and the AVX2 kernels over the SSE2
// one everywhere, Zen 1, which runs each 256-bit operation as two halves,
// included: the SSE2 kernel takes about twice their instructions for a
// value, or more.
TEST(PlainKernelChoice, TheFastestKernelEachProcessorCanRun) {
  if (!has_x86_kernels()) GTEST_SKIP() << "this build has no x86-64 kernels";
  struct processor {
    const char* name;
    x86_report report;
    const char* kernel;
  };
  const processor processors[] = {
      // By speed.
      {"Zen 1 (family 17h)",
       {"AuthenticAMD", 0x00800F12, 0x7ED8320B, 0x209C01A9, 0x35C233FF, 0x7, 0},
       "avx2"},
      {"Zen 2 (family 17h)",
       {"AuthenticAMD", 0x00830F10, 0x7ED8320B, 0x219C91A9, 0x75C237FF, 0x7, 0},
       "avx2"},
      {"Excavator (family 15h)",
       {"AuthenticAMD", 0x00660F51, 0x7ED8320B, 0x000001A9, 0x2FEBBFFF, 0x7, 0},
       "avx2"},
      {"Hygon Dhyana (family 18h)",
       {"HygonGenuine", 0x00900F01, 0x7ED8320B, 0x209C01A9, 0x35C233FF, 0x7, 0},
       "avx2"},
      {"Zen 3 (family 19h)",
       {"AuthenticAMD", 0x00A00F11, 0x7EF8320B, 0x219C97A9, 0x75C237FF, 0x7, 0},
       "avx2_pext"},
      {"Zen 4 (family 19h)",
       {"AuthenticAMD", 0x00A10F11, 0x7EF8320B, 0xF1BF97A9, 0x75C237FF, 0x2E7, 0x00415FDE},
       "avx512"},
      {"Zen 5 (family 1Ah), a guest",
       {"AuthenticAMD", 0x00B00F21, 0xFFFA3203, 0xF1BF07AB, 0x004003F3, 0xE7, 0x00405FC6},
       "avx512"},
      {"Ice Lake-SP",
       {"GenuineIntel", 0x000606A6, 0x7FFEFBFF, 0xF3BF9FAF, 0x00000121, 0x2E7, 0x40415F5E},
       "avx512"},
      {"Sapphire Rapids",
       {"GenuineIntel", 0x000806F8, 0x7FFEFBFF, 0xF3BF9FAF, 0x00000121, 0x602E7, 0x7A417F7E},
       "avx512"},
      {"Alder Lake",
       {"GenuineIntel", 0x00090672, 0x7FFAFBFF, 0x239CA7EB, 0x00000121, 0x207, 0},
       "avx2_pext"},
      {"Haswell",
       {"GenuineIntel", 0x000306C3, 0x7FFAFBBF, 0x000027AB, 0x00000021, 0x7, 0},
       "avx2_pext"},
      {"Zhaoxin, whose PEXT is not known",
       {"  Shanghai  ", 0x000107B5, 0x7FFAFBBF, 0x000027AB, 0x00000021, 0x7, 0},
       "avx2"},
      // By what the processor reports.
      {"Skylake-SP: AVX-512 without VBMI",
       {"GenuineIntel", 0x00050654, 0x7FFEFBFF, 0xD39FFFFB, 0x00000121, 0x2FF, 0x00000018},
       "avx2_pext"},
      {"Ice Lake-SP guest without VBMI",
       {"GenuineIntel", 0x000606A6, 0x7FFEFBFF, 0xF3BF9FAF, 0x00000121, 0x2E7, 0x40415F5C},
       "avx2_pext"},
      {"Ice Lake-SP guest without VBMI2",
       {"GenuineIntel", 0x000606A6, 0x7FFEFBFF, 0xF3BF9FAF, 0x00000121, 0x2E7, 0x40415F1E},
       "avx2_pext"},
      {"Sandy Bridge: AVX, no AVX2",
       {"GenuineIntel", 0x000206A7, 0x1FBAE3FF, 0x00000000, 0x00000001, 0x7, 0},
       "sse2"},
      // A guest that its hypervisor shows only part of the processor.
      {"Haswell guest without BMI2",
       {"GenuineIntel", 0x000306C3, 0x7FFAFBBF, 0x000026AB, 0x00000021, 0x7, 0},
       "avx2"},
      {"Haswell guest without LZCNT",
       {"GenuineIntel", 0x000306C3, 0x7FFAFBBF, 0x000027AB, 0x00000001, 0x7, 0},
       "sse2"},
      {"Haswell guest without BMI1",
       {"GenuineIntel", 0x000306C3, 0x7FFAFBBF, 0x000027A3, 0x00000021, 0x7, 0},
       "sse2"},
      {"Zen 3 guest without POPCNT",
       {"AuthenticAMD", 0x00A00F11, 0x7E78320B, 0x219C97A9, 0x75C237FF, 0x7, 0},
       "sse2"},
      // A system that does not save the upper halves of the AVX registers,
      // or has not enabled the instruction that tells which it saves.
      {"Zen 3, system saving SSE state only",
       {"AuthenticAMD", 0x00A00F11, 0x7EF8320B, 0x219C97A9, 0x75C237FF, 0x3, 0},
       "sse2"},
      {"Zen 5, system saving AVX state only",
       {"AuthenticAMD", 0x00B00F21, 0xFFFA3203, 0xF1BF07AB, 0x004003F3, 0x7, 0x00405FC6},
       "avx2_pext"},
      {"Zen 5, system saving the mask registers but not the ZMM ones",
       {"AuthenticAMD", 0x00B00F21, 0xFFFA3203, 0xF1BF07AB, 0x004003F3, 0x27, 0x00405FC6},
       "avx2_pext"},
      {"Zen 3, XSAVE off",
       {"AuthenticAMD", 0x00A00F11, 0x76F8320B, 0x219C97A9, 0x75C237FF, 0x7, 0},
       "sse2"},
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
