// The kernels a build may hold; which of them it has is the build's choice,
// which of those runs is the processor's (plain_words.cpp).
#pragma once

#include "fast_path/plain_words.h"

// Eight bytes at a time in ordinary registers: every processor, any byte
// order.
extern const plain_kernel portable_kernel;
// Byte masks of 64-byte windows made 16 bytes at a time (x86-64).
extern const plain_kernel sse2_kernel;
// The same, 32 bytes at a time, for processors that have AVX2 (and BMI1,
// LZCNT and POPCNT, which all of them have), converting a window's words
// together, each word's sign taken from the byte before its digits.
extern const plain_kernel avx2_kernel;
// The AVX2 kernel with the window's signs gathered by PEXT (BMI2), for the
// processors that run PEXT fast.
extern const plain_kernel avx2_pext_kernel;
// A window in one register and its masks in mask registers, and its words
// gathered into lanes by byte permutes, for processors with AVX-512 F, BW,
// VL, VBMI and VBMI2.
extern const plain_kernel avx512_kernel;
// Byte masks of 64-byte windows made 16 bytes at a time, and the window's
// words converted together (little-endian 64-bit ARM).
extern const plain_kernel neon_kernel;
