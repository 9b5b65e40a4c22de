// How the kernel that runs is chosen, open to the tests: the choice from
// what an x86-64 processor reports of itself, and a kernel held for the
// whole run, so that each kernel can be run through the whole program.
#pragma once

#include <cstdint>

#include "fast_path/plain_words.h"

// What an x86-64 processor reports through CPUID, and which registers the
// system saves (XCR0, read only where the processor says the system can
// tell). A leaf the processor does not have reads as 0s.
struct x86_report {
  char vendor[13];              // leaf 0 EBX, EDX, ECX: "GenuineIntel", "AuthenticAMD"
  std::uint32_t leaf1_eax;      // family, model, stepping
  std::uint32_t leaf1_ecx;      // POPCNT, OSXSAVE, AVX
  std::uint32_t leaf7_ebx;      // BMI1, AVX2, BMI2, AVX-512 F, BW, VL
  std::uint32_t extended1_ecx;  // LZCNT
  std::uint64_t xcr0;
  std::uint32_t leaf7_ecx;  // AVX-512 VBMI, VBMI2
};

// The fastest kernel of this build on a processor that reports `report`,
// by what it can run and how fast it runs it.
const plain_kernel& kernel_for(const x86_report& report);

// From now on chosen_plain_kernel() gives the kernel of that name, where
// the processor can run it; with a null name, or that of a kernel the
// processor cannot run or this build does not have, it gives the fastest.
void hold_plain_kernel(const char* name);
