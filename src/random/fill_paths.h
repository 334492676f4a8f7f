// SPDX-License-Identifier: MIT
// The ways this build can fill characters from a reserved run, from the
// plain loops to the widest vector code, for the dispatcher in fill.cpp and
// for tests that hold each one to the plain loops.
//
// Every fast path uses the same idea: k lanes, each producing every k-th
// character of the run. Lane j starts at the state j + 1 steps after s and
// moves k steps at a time by the constant map StepPower(k), so the lanes do
// not wait on one another and the bytes are exactly those of stepping one
// by one.
#ifndef QUARVEL_RANDOM_FILL_PATHS_H
#define QUARVEL_RANDOM_FILL_PATHS_H

#include <cstddef>
#include <cstdint>

#include "random/fill.h"
#include "random/step.h"

// SSE2: the x86-64 baseline, and 32-bit x86 when built with -msse2.
#if defined(__SSE2__)
#define QUARVEL_FILL_SSE2 1
#include <emmintrin.h>
#endif

// AVX2, chosen at run time on x86-64 with GCC or Clang. Not on Windows:
// GCC there cannot align the stack for spilled 32-byte registers.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define QUARVEL_FILL_AVX2 1
#endif

namespace quarvel {

// Every path of the build, slowest first; ChosenFillPath takes the last one
// that the processor supports.
extern const FillPath kFillPaths[];
extern const size_t kFillPathCount;

// The portable lanes: plain C++ that any compiler turns into independent
// multiply chains.
void FillHighBytesLanes(uint32_t s, unsigned char *out, uint32_t n);
uint32_t FilterLetterDrawsLanes(uint32_t s, unsigned char *out, uint32_t n);

#if defined(QUARVEL_FILL_SSE2)
void FillHighBytesSse2(uint32_t s, unsigned char *out, uint32_t n);
uint32_t FilterLetterDrawsSse2(uint32_t s, unsigned char *out, uint32_t n);
#endif

#if defined(QUARVEL_FILL_AVX2)
void FillHighBytesAvx2(uint32_t s, unsigned char *out, uint32_t n);
uint32_t FilterLetterDrawsAvx2(uint32_t s, unsigned char *out, uint32_t n);
// Whether this processor runs them. Defined in fill_cpu.cpp, alone, so that
// a build of the library may link another answer in its place: the
// benchmark's baseline module answers as a processor without AVX2 does.
bool Avx2Supported();
#endif

// The start maps of a vector path whose register r, 64-bit lane l first
// produces draw first_draw(r, l) of the run (counting from 0): lane (r, l)
// starts at StepPower(first_draw(r, l) + 1) applied to s. Stored as 32-bit
// pairs {mult, 0} / {plus, 0} per 64-bit lane, the layout pmuludq reads.
template <int kRegs, int kLanesPerReg>
struct LaneStarts {
  uint32_t mult[kRegs][2 * kLanesPerReg];
  uint32_t plus[kRegs][2 * kLanesPerReg];
};

template <int kRegs, int kLanesPerReg, typename FirstDraw>
constexpr LaneStarts<kRegs, kLanesPerReg> MakeLaneStarts(FirstDraw first_draw) {
  LaneStarts<kRegs, kLanesPerReg> t{};
  for (int r = 0; r < kRegs; ++r) {
    for (int l = 0; l < kLanesPerReg; ++l) {
      const Affine a = StepPower(static_cast<uint32_t>(first_draw(r, l)) + 1u);
      t.mult[r][2 * l] = a.mult;
      t.plus[r][2 * l] = a.plus;
    }
  }
  return t;
}

// The maps that move a state d steps back, for d = 0 .. kBlock - 1: a path
// that has run whole blocks up to i moves the state before block i back d
// steps and starts its lanes there, for the block that ends exactly at
// n = i + kBlock - d. Stepping back d is stepping forward 2^32 - d, since
// the period is 2^32.
template <int kBlock>
struct Rewinds {
  Affine back[kBlock];
};

template <int kBlock>
constexpr Rewinds<kBlock> MakeRewinds() {
  Rewinds<kBlock> t{};
  for (int d = 0; d < kBlock; ++d) t.back[d] = StepPower(0u - static_cast<uint32_t>(d));
  return t;
}

// Stores the low `draws` bytes of word (draws <= 8), lowest first, at
// out[kept], advancing kept past the bytes whose bit is set in keep, and
// returns the new kept: every store lands at out[kept] and no branch
// depends on the draws. The caller must ensure kept + draws <= n; bytes from
// the final out[kept] on are scratch. Inlined with a constant draws, the
// loop unrolls.
inline size_t ScatterLetters(uint64_t word, uint32_t draws, uint32_t keep, unsigned char *out,
                             size_t kept) {
  for (uint32_t j = 0; j < draws; ++j) {
    out[kept] = static_cast<unsigned char>(word >> (8 * j));
    kept += (keep >> j) & 1u;
  }
  return kept;
}

#if defined(QUARVEL_FILL_SSE2)
// The widest general register's worth of bytes from the low end of v.
#if defined(__x86_64__)
constexpr uint32_t kWordBytes = 8;
inline uint64_t LowWord(__m128i v) { return static_cast<uint64_t>(_mm_cvtsi128_si64(v)); }
#else
constexpr uint32_t kWordBytes = 4;
inline uint64_t LowWord(__m128i v) { return static_cast<uint32_t>(_mm_cvtsi128_si32(v)); }
#endif

// ScatterLetters over the first `draws` bytes of block (draws <= 16),
// taking them from the register a word at a time.
inline size_t ScatterBlock(__m128i block, uint32_t draws, uint32_t keep, unsigned char *out,
                           size_t kept) {
  for (uint32_t q = 0; q * kWordBytes < draws; ++q) {
    const uint32_t done = q * kWordBytes;
    const uint32_t count = draws - done < kWordBytes ? draws - done : kWordBytes;
    kept = ScatterLetters(LowWord(block), count, keep >> done, out, kept);
    block = _mm_srli_si128(block, kWordBytes);
  }
  return kept;
}
#endif

}  // namespace quarvel

#endif  // QUARVEL_RANDOM_FILL_PATHS_H
