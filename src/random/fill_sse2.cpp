// The fills with SSE2, which every x86-64 processor has: the path of the
// shipped build wherever AVX2 is missing.
//
// pmuludq multiplies the low 32 bits of each 64-bit lane into a 64-bit
// product. Each lane keeps its state in those low bits, so one pmuludq by
// the block multiplier (low half) advances it and one by the range (high
// half) gives its character. Eight registers of two lanes make a block of
// 16 bytes, long enough that the multiplies of one block hide the latency
// of the next.
#include "fill_paths.h"

#if defined(QUARVEL_FILL_SSE2)

#include <emmintrin.h>

#include "fill.h"

namespace quarvel {

namespace {

constexpr int kRegs = 8;
constexpr int kBlock = 2 * kRegs;  // bytes per block
constexpr Affine kAdvance = StepPower(kBlock);

// Register r, lane l gives byte 2r + l of a block: NextBlock packs the two
// lanes of registers 2m and 2m + 1 in order.
constexpr int Position(int r, int l) { return 2 * r + l; }

alignas(16) constexpr LaneStarts<kRegs, 2> kStarts =
    MakeLaneStarts<kRegs, 2>(Position);

// The lanes of one run: the block they will produce next.
struct Lanes {
  __m128i state[kRegs];
};

// Sets the lanes to the first block after s.
inline void Start(Lanes &lanes, uint32_t s) {
  const __m128i base = _mm_set1_epi32(static_cast<int>(s));
  for (int r = 0; r < kRegs; ++r) {
    const __m128i mult = _mm_load_si128(reinterpret_cast<const __m128i *>(kStarts.mult[r]));
    const __m128i plus = _mm_load_si128(reinterpret_cast<const __m128i *>(kStarts.plus[r]));
    lanes.state[r] = _mm_add_epi32(_mm_mul_epu32(base, mult), plus);
  }
}

constexpr Rewinds<kBlock> kRewinds = MakeRewinds<kBlock>();

// Moves every lane `back` steps back (back < kBlock).
inline void Rewind(Lanes &lanes, uint32_t back) {
  const __m128i mult = _mm_set1_epi32(static_cast<int>(kRewinds.back[back].mult));
  const __m128i plus = _mm_set1_epi32(static_cast<int>(kRewinds.back[back].plus));
  for (int r = 0; r < kRegs; ++r) {
    lanes.state[r] = _mm_add_epi32(_mm_mul_epu32(lanes.state[r], mult), plus);
  }
}

// Returns the block's 16 characters as values 0 .. range - 1 in byte order
// and moves the lanes to the next block. Each pair of registers is taken to
// its four characters before the next pair starts, so that the eight states,
// the constants and the partial results fit the sixteen registers without
// spilling.
inline __m128i NextBlock(Lanes &lanes, uint32_t range) {
  const __m128i r32 = _mm_set1_epi32(static_cast<int>(range));
  const __m128i mult = _mm_set1_epi32(static_cast<int>(kAdvance.mult));
  const __m128i plus = _mm_set1_epi32(static_cast<int>(kAdvance.plus));
  __m128i quad[kRegs / 2];
  for (int m = 0; m < kRegs / 2; ++m) {
    // Each lane's character in the upper 32 bits of its product.
    const __m128 lo = _mm_castsi128_ps(_mm_mul_epu32(lanes.state[2 * m], r32));
    const __m128 hi = _mm_castsi128_ps(_mm_mul_epu32(lanes.state[2 * m + 1], r32));
    quad[m] = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
    lanes.state[2 * m] = _mm_add_epi32(_mm_mul_epu32(lanes.state[2 * m], mult), plus);
    lanes.state[2 * m + 1] = _mm_add_epi32(_mm_mul_epu32(lanes.state[2 * m + 1], mult), plus);
  }
  return _mm_packus_epi16(_mm_packs_epi32(quad[0], quad[1]),
                          _mm_packs_epi32(quad[2], quad[3]));
}

// An unaligned 16-byte store.
inline void Store(unsigned char *at, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(at), v);
}

// ScatterLetters over a whole block, reading each byte and its flag back
// from the stack: a load, a store and an add per draw, where taking them
// out of registers would also cost shifts. gap is 0xFF for a byte to drop.
inline size_t ScatterFromMemory(__m128i letters, __m128i gap, unsigned char *out, size_t kept) {
  alignas(16) unsigned char bytes[2 * kBlock];
  _mm_store_si128(reinterpret_cast<__m128i *>(bytes), letters);
  _mm_store_si128(reinterpret_cast<__m128i *>(bytes + kBlock),
                  _mm_add_epi8(gap, _mm_set1_epi8(1)));  // 1 to keep, 0 to drop
  // Keeps the array in memory, where byte loads are cheap, rather than in a
  // register that the compiler would take apart byte by byte.
  __asm__("" : "+m"(bytes));
  for (uint32_t j = 0; j < kBlock; ++j) {
    out[kept] = bytes[j];
    kept += bytes[kBlock + j];
  }
  return kept;
}

}  // namespace

// Full blocks, then, with the lanes rewound, the block that ends exactly at
// n, rewriting some bytes with the same values; a run shorter than a block
// goes through a stack copy. Writes only out[0..n).
void FillHighBytesSse2(uint32_t s, unsigned char *out, uint32_t n) {
  const __m128i base = _mm_set1_epi8(static_cast<char>(kHighBase));
  Lanes lanes;
  Start(lanes, s);
  if (n < kBlock) {
    alignas(16) unsigned char block[kBlock];
    Store(block, _mm_add_epi8(NextBlock(lanes, kHighCount), base));
    for (uint32_t i = 0; i < n; ++i) out[i] = block[i];
    return;
  }
  uint32_t i = 0;
  for (; n - i >= kBlock; i += kBlock) {
    Store(out + i, _mm_add_epi8(NextBlock(lanes, kHighCount), base));
  }
  if (i < n) {
    Rewind(lanes, kBlock - (n - i));
    Store(out + n - kBlock, _mm_add_epi8(NextBlock(lanes, kHighCount), base));
  }
}

// SSE2 has no byte shuffle, so the filter stores every draw of a block at
// out[kept] and advances kept past letters only (no branch on the draw).
// kept never passes the draws taken, so no store reaches out[n]; bytes from
// out[kept] on may hold scratch.
uint32_t FillLettersSse2(uint32_t s, unsigned char *out, uint32_t n) {
  const __m128i base = _mm_set1_epi8(static_cast<char>(kLetterBase));
  const __m128i below_gap = _mm_set1_epi8(static_cast<char>(kGapFirst - kLetterBase - 1));
  const __m128i above_gap = _mm_set1_epi8(static_cast<char>(kGapLast - kLetterBase + 1));
  Lanes lanes;
  Start(lanes, s);
  size_t kept = 0;
  for (uint32_t i = 0; i < n; i += kBlock) {
    const __m128i c = NextBlock(lanes, kLetterSpan);
    const __m128i gap = _mm_and_si128(_mm_cmpgt_epi8(c, below_gap), _mm_cmpgt_epi8(above_gap, c));
    const uint32_t keep = ~static_cast<uint32_t>(_mm_movemask_epi8(gap));
    const __m128i letters = _mm_add_epi8(c, base);
    const uint32_t draws = n - i < kBlock ? n - i : kBlock;
    if (draws == kBlock) {
      kept = ScatterFromMemory(letters, gap, out, kept);
    } else {
      kept = ScatterBlock(letters, draws, keep, out, kept);
    }
  }
  return static_cast<uint32_t>(kept);
}

}  // namespace quarvel

#endif  // QUARVEL_FILL_SSE2
