// SPDX-License-Identifier: MIT
// The fills with AVX2, compiled into every x86-64 build but the Windows
// one (see fill_paths.h) and chosen at run time on processors that have it. The same lanes as the SSE2 path, four per
// register, so a block is 32 bytes; the letter filter compacts each group
// of eight draws with one byte shuffle instead of a store per draw.
//
// Every function that touches a 256-bit value carries the avx2 target
// attribute, so nothing here runs, or changes the calling convention of
// code that runs, on a processor without AVX2.
#include "fill_paths.h"

#if defined(QUARVEL_FILL_AVX2)

#include <immintrin.h>

#include "fill.h"

#define QUARVEL_AVX2 __attribute__((target("avx2")))

namespace quarvel {

namespace {

constexpr int kRegs = 8;
constexpr int kBlock = 4 * kRegs;  // bytes per block
constexpr Affine kAdvance = StepPower(kBlock);

// The packing instructions work within each 128-bit half, so register r,
// lane l gives byte 2r + (l & 1) of half l / 2.
constexpr int ByteOf(int r, int l) { return 16 * (l / 2) + 2 * r + (l % 2); }

alignas(32) constexpr LaneStarts<kRegs, 4> kStarts = MakeLaneStarts<kRegs, 4>(ByteOf);

// For each 8-bit keep mask, the indices of the kept bytes in order (the
// rest point at byte 0) and how many there are.
struct CompactTable {
  uint8_t index[256][8];
  uint8_t count[256];
};

constexpr CompactTable MakeCompactTable() {
  CompactTable t{};
  for (int m = 0; m < 256; ++m) {
    int k = 0;
    for (int b = 0; b < 8; ++b) {
      if ((m >> b) & 1) t.index[m][k++] = static_cast<uint8_t>(b);
    }
    t.count[m] = static_cast<uint8_t>(k);
  }
  return t;
}

alignas(64) constexpr CompactTable kCompact = MakeCompactTable();

// The lanes of one run: the block they will produce next. Named members
// rather than an array, so that the compiler keeps each in a register of its
// own instead of a stack copy that it rewrites every block.
struct Lanes {
  __m256i r0, r1, r2, r3, r4, r5, r6, r7;
};

// Calls f(register, index) on each register of lanes, in order.
template <typename F>
QUARVEL_AVX2 inline void ForEachRegister(Lanes &lanes, F f) {
  f(lanes.r0, 0);
  f(lanes.r1, 1);
  f(lanes.r2, 2);
  f(lanes.r3, 3);
  f(lanes.r4, 4);
  f(lanes.r5, 5);
  f(lanes.r6, 6);
  f(lanes.r7, 7);
}

// Sets the lanes to the first block after s.
QUARVEL_AVX2 inline void Start(Lanes &lanes, uint32_t s) {
  const __m256i base = _mm256_set1_epi32(static_cast<int>(s));
  ForEachRegister(lanes, [base](__m256i &v, int r) QUARVEL_AVX2 {
    const __m256i mult = _mm256_load_si256(reinterpret_cast<const __m256i *>(kStarts.mult[r]));
    const __m256i plus = _mm256_load_si256(reinterpret_cast<const __m256i *>(kStarts.plus[r]));
    v = _mm256_add_epi32(_mm256_mul_epu32(base, mult), plus);
  });
}

constexpr Rewinds<kBlock> kRewinds = MakeRewinds<kBlock>();

// The multipliers of a block: the character range and the block's step.
struct BlockConstants {
  __m256i range;
  __m256i mult;
  __m256i plus;
};

QUARVEL_AVX2 inline BlockConstants MakeBlockConstants(uint32_t range) {
  return {_mm256_set1_epi32(static_cast<int>(range)),
          _mm256_set1_epi32(static_cast<int>(kAdvance.mult)),
          _mm256_set1_epi32(static_cast<int>(kAdvance.plus))};
}

// The characters of registers a and b as 32-bit values, in each 128-bit
// half a's two then b's two, with both registers moved to the next block.
QUARVEL_AVX2 inline __m256i PairOfRegisters(__m256i &a, __m256i &b, const BlockConstants &k) {
  // Each lane's character in the upper 32 bits of its product.
  const __m256 lo = _mm256_castsi256_ps(_mm256_mul_epu32(a, k.range));
  const __m256 hi = _mm256_castsi256_ps(_mm256_mul_epu32(b, k.range));
  a = _mm256_add_epi32(_mm256_mul_epu32(a, k.mult), k.plus);
  b = _mm256_add_epi32(_mm256_mul_epu32(b, k.mult), k.plus);
  return _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Returns the block's 32 characters as values 0 .. range - 1 in byte order
// and moves the lanes to the next block. Each quarter is packed as soon as
// its two pairs are done, so that the states, the constants and the partial
// results fit the sixteen registers.
QUARVEL_AVX2 inline __m256i NextBlock(Lanes &lanes, const BlockConstants &k) {
  const __m256i low = _mm256_packs_epi32(PairOfRegisters(lanes.r0, lanes.r1, k),
                                         PairOfRegisters(lanes.r2, lanes.r3, k));
  const __m256i high = _mm256_packs_epi32(PairOfRegisters(lanes.r4, lanes.r5, k),
                                          PairOfRegisters(lanes.r6, lanes.r7, k));
  return _mm256_packus_epi16(low, high);
}

// An unaligned 32-byte store.
QUARVEL_AVX2 inline void Store(unsigned char *at, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(at), v);
}

// Writes the kept bytes of the low eight of group, in order, at out[kept]
// and returns the new kept. Always stores eight bytes: the caller must
// ensure kept + 8 <= n, and bytes past the kept ones are scratch.
QUARVEL_AVX2 inline size_t Compact8(__m128i group, uint32_t keep8, unsigned char *out,
                                    size_t kept) {
  const __m128i order =
      _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kCompact.index[keep8]));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(out + kept), _mm_shuffle_epi8(group, order));
  return kept + kCompact.count[keep8];
}

// Compact8 on groups[0..count), with keep's bits 8g .. 8g + 7 for group g.
QUARVEL_AVX2 inline size_t CompactGroups(const __m128i *groups, uint32_t count, uint32_t keep,
                                         unsigned char *out, size_t kept) {
  for (uint32_t g = 0; g < count; ++g) {
    kept = Compact8(groups[g], (keep >> (8 * g)) & 0xFFu, out, kept);
  }
  return kept;
}

}  // namespace

// As FillHighBytesSse2, with 32-byte blocks; shorter runs take that path.
QUARVEL_AVX2 void FillHighBytesAvx2(uint32_t s, unsigned char *out, uint32_t n) {
  if (n < kBlock) {
    FillHighBytesSse2(s, out, n);
    return;
  }
  const __m256i base = _mm256_set1_epi8(static_cast<char>(kHighBase));
  const BlockConstants k = MakeBlockConstants(kHighRange);
  Lanes lanes;
  Start(lanes, s);
  // b, the state before each block, lets the last block start afresh, so
  // that no lane is live after the loop (see FillHighBytesSse2).
  uint32_t b = s;
  uint32_t i = 0;
  for (; n - i >= kBlock; i += kBlock) {
    Store(out + i, _mm256_add_epi8(NextBlock(lanes, k), base));
    b = b * kAdvance.mult + kAdvance.plus;
  }
  if (i < n) {
    const Affine back = kRewinds.back[kBlock - (n - i)];
    Start(lanes, back.mult * b + back.plus);
    Store(out + n - kBlock, _mm256_add_epi8(NextBlock(lanes, k), base));
  }
}

// Each group of eight draws that lies wholly inside the run is compacted
// with Compact8: kept <= the draws before the group, so its eight-byte
// store ends at or before the group's end, inside out[0..n). The last
// n % 8 draws go one by one. Bytes from out[kept] on may hold scratch.
QUARVEL_AVX2 uint32_t FilterLetterDrawsAvx2(uint32_t s, unsigned char *out, uint32_t n) {
  const __m256i base = _mm256_set1_epi8(static_cast<char>(kLetterBase));
  const __m256i below_gap = _mm256_set1_epi8(static_cast<char>(kGapFirst - kLetterBase - 1));
  const __m256i above_gap = _mm256_set1_epi8(static_cast<char>(kGapLast - kLetterBase + 1));
  const BlockConstants k = MakeBlockConstants(kLetterRange);
  Lanes lanes;
  Start(lanes, s);
  size_t kept = 0;
  for (uint32_t i = 0; i < n; i += kBlock) {
    const __m256i c = NextBlock(lanes, k);
    const __m256i gap =
        _mm256_and_si256(_mm256_cmpgt_epi8(c, below_gap), _mm256_cmpgt_epi8(above_gap, c));
    const uint32_t keep = ~static_cast<uint32_t>(_mm256_movemask_epi8(gap));
    const __m256i letters = _mm256_add_epi8(c, base);
    const __m128i low = _mm256_castsi256_si128(letters);
    const __m128i high = _mm256_extracti128_si256(letters, 1);
    const __m128i group[4] = {low, _mm_srli_si128(low, 8), high, _mm_srli_si128(high, 8)};
    const uint32_t draws = n - i < kBlock ? n - i : kBlock;
    if (draws == kBlock) {
      kept = CompactGroups(group, 4, keep, out, kept);
      continue;
    }
    kept = CompactGroups(group, draws / 8, keep, out, kept);
    const uint32_t done = draws & ~7u;
    kept = ScatterBlock(group[done / 8], draws - done, keep >> done, out, kept);
  }
  return static_cast<uint32_t>(kept);
}

}  // namespace quarvel

#endif  // QUARVEL_FILL_AVX2
