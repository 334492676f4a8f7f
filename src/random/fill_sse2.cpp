// SPDX-License-Identifier: MIT
// The fills with SSE2, which every x86-64 processor has: the widest path of
// a build without AVX2 (Windows x64, and 32-bit x86 built with -msse2), and
// the one chosen where the build has AVX2 but the processor does not.
// FillShortHighBytes and CollectShortLetters serve every build with SSE2.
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

#include <cstring>
#include <type_traits>

#include "fill.h"

namespace quarvel {

namespace {

constexpr int kRegs = 8;
constexpr int kBlock = 2 * kRegs;  // bytes per block
constexpr Affine kAdvance = StepPower(kBlock);

// Register r, lane l gives byte 2r + l of a block: NextBlock packs the two
// lanes of registers 2m and 2m + 1 in order.
constexpr int ByteOf(int r, int l) { return 2 * r + l; }

alignas(16) constexpr LaneStarts<kRegs, 2> kStarts = MakeLaneStarts<kRegs, 2>(ByteOf);

// The same lanes one step later, for a string's characters straight from
// the state before its length draw: the length and the characters then
// wait on the same state, not the characters on the length.
constexpr int DrawAfterLength(int r, int l) { return ByteOf(r, l) + 1; }
alignas(16) constexpr LaneStarts<kRegs, 2> kStartsAfterLength =
    MakeLaneStarts<kRegs, 2>(DrawAfterLength);
// And a block further on: the second block of a short string starts afresh
// from these, so that the first does not have to advance its lanes.
constexpr int DrawAfterLengthAndBlock(int r, int l) { return ByteOf(r, l) + 1 + kBlock; }
alignas(16) constexpr LaneStarts<kRegs, 2> kStartsAfterLengthAndBlock =
    MakeLaneStarts<kRegs, 2>(DrawAfterLengthAndBlock);

// The lanes of one run: the block they will produce next. Named members
// rather than an array, so that the compiler keeps each in a register of its
// own instead of a stack copy that it rewrites every block.
struct Lanes {
  __m128i r0, r1, r2, r3, r4, r5, r6, r7;
};

// Calls f(register, index) on each register of lanes, in order.
template <typename F>
inline void ForEachRegister(Lanes &lanes, F f) {
  f(lanes.r0, 0);
  f(lanes.r1, 1);
  f(lanes.r2, 2);
  f(lanes.r3, 3);
  f(lanes.r4, 4);
  f(lanes.r5, 5);
  f(lanes.r6, 6);
  f(lanes.r7, 7);
}

// Sets the lanes to the first block after s (with kStartsAfterLength: after
// Step(s)).
inline void Start(Lanes &lanes, uint32_t s, const LaneStarts<kRegs, 2> &starts = kStarts) {
  const __m128i base = _mm_set1_epi32(static_cast<int>(s));
  ForEachRegister(lanes, [base, &starts](__m128i &v, int r) {
    const __m128i mult = _mm_load_si128(reinterpret_cast<const __m128i *>(starts.mult[r]));
    const __m128i plus = _mm_load_si128(reinterpret_cast<const __m128i *>(starts.plus[r]));
    v = _mm_add_epi32(_mm_mul_epu32(base, mult), plus);
  });
}

constexpr Rewinds<kBlock> kRewinds = MakeRewinds<kBlock>();

// The multipliers of a block: the character range and the block's step.
struct BlockConstants {
  __m128i range;
  __m128i mult;
  __m128i plus;
};

inline BlockConstants MakeBlockConstants(uint32_t range) {
  return {_mm_set1_epi32(static_cast<int>(range)),
          _mm_set1_epi32(static_cast<int>(kAdvance.mult)),
          _mm_set1_epi32(static_cast<int>(kAdvance.plus))};
}

// The four characters of registers a and b (a's two, then b's) as 32-bit
// values, with both registers moved to the next block.
inline __m128i PairOfRegisters(__m128i &a, __m128i &b, const BlockConstants &k) {
  // Each lane's character in the upper 32 bits of its product.
  const __m128 lo = _mm_castsi128_ps(_mm_mul_epu32(a, k.range));
  const __m128 hi = _mm_castsi128_ps(_mm_mul_epu32(b, k.range));
  a = _mm_add_epi32(_mm_mul_epu32(a, k.mult), k.plus);
  b = _mm_add_epi32(_mm_mul_epu32(b, k.mult), k.plus);
  return _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Returns the block's 16 characters as values 0 .. range - 1 in byte order
// and moves the lanes to the next block. Each half is packed as soon as its
// two pairs are done, so that the eight states, the three constants and the
// partial results fit the sixteen registers without spilling.
inline __m128i NextBlock(Lanes &lanes, const BlockConstants &k) {
  const __m128i low = _mm_packs_epi32(PairOfRegisters(lanes.r0, lanes.r1, k),
                                      PairOfRegisters(lanes.r2, lanes.r3, k));
  const __m128i high = _mm_packs_epi32(PairOfRegisters(lanes.r4, lanes.r5, k),
                                       PairOfRegisters(lanes.r6, lanes.r7, k));
  return _mm_packus_epi16(low, high);
}

// An unaligned 16-byte store.
inline void Store(unsigned char *at, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(at), v);
}

// ScatterLetters over a whole block, two draws at a time. Each 16-bit
// word is first closed up in the register: a pair whose first draw is
// dropped moves its second draw into the low byte. The loop then stores
// every pair's word at out[kept] and advances kept by the pair's count of
// letters (0, 1 or 2), reading both back from the stack: a load, a store,
// a load and an add per pair, half the work of going byte by byte. gap is
// 0xFF for a byte to drop. The caller must ensure kept + 16 <= n.
inline size_t ScatterPairs(__m128i letters, __m128i gap, unsigned char *out, size_t kept) {
  const __m128i first_dropped = _mm_srai_epi16(_mm_slli_epi16(gap, 8), 8);  // per word
  const __m128i closed = _mm_or_si128(_mm_andnot_si128(first_dropped, letters),
                                      _mm_and_si128(first_dropped, _mm_srli_epi16(letters, 8)));
  const __m128i one_if_kept = _mm_add_epi8(gap, _mm_set1_epi8(1));
  const __m128i counts = _mm_add_epi8(one_if_kept, _mm_srli_epi16(one_if_kept, 8));
  alignas(16) uint16_t words[kBlock];  // the closed pairs, then their counts
  _mm_store_si128(reinterpret_cast<__m128i *>(words), closed);
  _mm_store_si128(reinterpret_cast<__m128i *>(words + kBlock / 2), counts);
  // Keeps the array in memory, where the loads are cheap, rather than in a
  // register that the compiler would take apart word by word.
  __asm__("" : "+m"(words));
  for (uint32_t j = 0; j < kBlock / 2; ++j) {
    std::memcpy(out + kept, &words[j], 2);
    kept += static_cast<unsigned char>(words[kBlock / 2 + j]);
  }
  return kept;
}

}  // namespace

// Full blocks, then, with the lanes started afresh a few steps back, the
// block that ends exactly at n, rewriting some bytes with the same values;
// a run shorter than a block goes through a stack copy. Writes only
// out[0..n).
void FillHighBytesSse2(uint32_t s, unsigned char *out, uint32_t n) {
  const __m128i base = _mm_set1_epi8(static_cast<char>(kHighBase));
  const BlockConstants k = MakeBlockConstants(kHighRange);
  Lanes lanes;
  Start(lanes, s);
  if (n < kBlock) {
    alignas(16) unsigned char block[kBlock];
    Store(block, _mm_add_epi8(NextBlock(lanes, k), base));
    for (uint32_t i = 0; i < n; ++i) out[i] = block[i];
    return;
  }
  // The loop also steps b, the state before each block, in a general
  // register, and the last block starts afresh from it: no lane is live
  // after the loop, which is what lets the compiler keep all eight in
  // registers (with the lanes live, it spills them every block).
  uint32_t b = s;
  uint32_t i = 0;
  for (; n - i >= kBlock; i += kBlock) {
    Store(out + i, _mm_add_epi8(NextBlock(lanes, k), base));
    b = b * kAdvance.mult + kAdvance.plus;
  }
  if (i < n) {
    const Affine back = kRewinds.back[kBlock - (n - i)];
    Start(lanes, back.mult * b + back.plus);
    Store(out + n - kBlock, _mm_add_epi8(NextBlock(lanes, k), base));
  }
}

// One block, stored on the stack and copied out in at most two moves.
void FillShortHighBytes(uint32_t s, unsigned char *out, uint32_t n) {
  static_assert(kShortStringMax == kBlock, "a short string is one block");
  const BlockConstants k = MakeBlockConstants(kHighRange);
  Lanes lanes;
  Start(lanes, s);
  alignas(16) unsigned char block[kBlock];
  _mm_store_si128(reinterpret_cast<__m128i *>(block),
                  _mm_add_epi8(NextBlock(lanes, k), _mm_set1_epi8(static_cast<char>(kHighBase))));
  CopyShort(out, block, n);
}

// SSE2 has no byte shuffle, so the filter stores every draw of a block at
// out[kept] and advances kept past letters only (no branch on the draw).
// kept never passes the draws taken, so no store reaches out[n]; bytes from
// out[kept] on may hold scratch.
uint32_t FilterLetterDrawsSse2(uint32_t s, unsigned char *out, uint32_t n) {
  const __m128i base = _mm_set1_epi8(static_cast<char>(kLetterBase));
  const __m128i below_gap = _mm_set1_epi8(static_cast<char>(kGapFirst - kLetterBase - 1));
  const __m128i above_gap = _mm_set1_epi8(static_cast<char>(kGapLast - kLetterBase + 1));
  const BlockConstants k = MakeBlockConstants(kLetterRange);
  Lanes lanes;
  Start(lanes, s);
  size_t kept = 0;
  for (uint32_t i = 0; i < n; i += kBlock) {
    const __m128i c = NextBlock(lanes, k);
    const __m128i gap = _mm_and_si128(_mm_cmpgt_epi8(c, below_gap), _mm_cmpgt_epi8(above_gap, c));
    const uint32_t keep = ~static_cast<uint32_t>(_mm_movemask_epi8(gap));
    const __m128i letters = _mm_add_epi8(c, base);
    const uint32_t draws = n - i < kBlock ? n - i : kBlock;
    if (draws == kBlock) {
      kept = ScatterPairs(letters, gap, out, kept);
    } else {
      kept = ScatterBlock(letters, draws, keep, out, kept);
    }
  }
  return static_cast<uint32_t>(kept);
}

namespace {

// The sums of v's bytes from byte 0 up to each byte (mod 256), in four
// shift-and-add rounds (W. D. Hillis and G. L. Steele, "Data parallel
// algorithms", Commun. ACM 29(12), 1986).
inline __m128i PrefixSums(__m128i v) {
  v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
  v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
  v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
  return _mm_add_epi8(v, _mm_slli_si128(v, 8));
}

// A block's letters closed up over its discards, in registers. count[i] is
// the number of letters among draws 0..i; closed holds the block's letters
// from byte 0, then zeros.
struct ClosedBlock {
  __m128i count;
  __m128i closed;
};

// Each letter moves down by the number of discards before it, d, in four
// stages of 1, 2, 4 and 8 bytes, the bits of d from the lowest: the
// compress operation of H. S. Warren, "Hacker's Delight" (2nd ed., 2012),
// section 7-4, on bytes. Taken lowest bit first, no stage moves a letter
// onto one that stays; discards are zeroed first and never move, so the
// stages can merge with an or. No branch, no memory.
inline ClosedBlock CloseUp(__m128i c, __m128i gap, __m128i base) {
  const __m128i one = _mm_set1_epi8(1);
  const __m128i discards = PrefixSums(_mm_and_si128(gap, one));  // at or before each draw
  const __m128i first_counts =
      _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  __m128i v = _mm_andnot_si128(gap, _mm_add_epi8(c, base));
  __m128i d = _mm_andnot_si128(gap, discards);
  __m128i bit = one;
  const auto stage = [&](auto shift) {
    const __m128i move = _mm_cmpeq_epi8(_mm_and_si128(d, bit), bit);
    v = _mm_or_si128(_mm_andnot_si128(move, v),
                     _mm_srli_si128(_mm_and_si128(move, v), decltype(shift)::value));
    d = _mm_or_si128(_mm_andnot_si128(move, d),
                     _mm_srli_si128(_mm_and_si128(move, d), decltype(shift)::value));
    bit = _mm_add_epi8(bit, bit);
  };
  stage(std::integral_constant<int, 1>{});
  stage(std::integral_constant<int, 2>{});
  stage(std::integral_constant<int, 4>{});
  stage(std::integral_constant<int, 8>{});
  return {_mm_sub_epi8(first_counts, discards), v};
}

}  // namespace

// One block of draws, with no branch on the draws: the running count of
// letters at each draw, compared with len, marks the draw that completes the
// string, and the block's letters, closed up in registers, go to the
// caller's buffer in one store. Only when the block holds fewer than len
// letters (for len = 16, most strings) does a second block follow, stored
// after the first's letters, and only when two blocks fall short (32 draws
// with more than 16 discards, which is rare) does the plain loop take the
// rest. Costs at most two lane starts and two filters, and no atomic
// operation.
uint32_t CollectShortLetters(uint32_t s0, uint32_t len, ShortLetters &to) {
  static_assert(kShortStringMax == kBlock, "a short string is drawn from whole blocks");
  static_assert(sizeof to.bytes >= 2 * kBlock, "room for two closed blocks");
  const __m128i base = _mm_set1_epi8(static_cast<char>(kLetterBase));
  const __m128i below_gap = _mm_set1_epi8(static_cast<char>(kGapFirst - kLetterBase - 1));
  const __m128i above_gap = _mm_set1_epi8(static_cast<char>(kGapLast - kLetterBase + 1));
  const __m128i want = _mm_set1_epi8(static_cast<char>(len));
  const BlockConstants k = MakeBlockConstants(kLetterRange);
  Lanes lanes;
  Start(lanes, s0, kStartsAfterLength);
  const __m128i c0 = NextBlock(lanes, k);  // the lanes' advance is dead code
  const __m128i gap0 = _mm_and_si128(_mm_cmpgt_epi8(c0, below_gap), _mm_cmpgt_epi8(above_gap, c0));
  const ClosedBlock b0 = CloseUp(c0, gap0, base);
  _mm_store_si128(reinterpret_cast<__m128i *>(to.bytes), b0.closed);
  const uint32_t done0 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b0.count, want)));
  if (done0 != 0 || len == 0) {
    return len == 0 ? 0u : static_cast<uint32_t>(__builtin_ctz(done0)) + 1u;
  }
  const uint32_t kept0 = static_cast<uint32_t>(_mm_extract_epi16(b0.count, 7)) >> 8;
  Start(lanes, s0, kStartsAfterLengthAndBlock);
  const __m128i c1 = NextBlock(lanes, k);
  const __m128i gap1 = _mm_and_si128(_mm_cmpgt_epi8(c1, below_gap), _mm_cmpgt_epi8(above_gap, c1));
  const ClosedBlock b1 = CloseUp(c1, gap1, base);
  Store(to.bytes + kept0, b1.closed);
  const __m128i want1 = _mm_sub_epi8(want, _mm_set1_epi8(static_cast<char>(kept0)));
  const uint32_t done1 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b1.count, want1)));
  if (done1 != 0) {
    return kBlock + static_cast<uint32_t>(__builtin_ctz(done1)) + 1u;
  }
  const uint32_t kept = kept0 + (static_cast<uint32_t>(_mm_extract_epi16(b1.count, 7)) >> 8);
  // CollectLettersPlain reads its first argument as the state before a
  // length draw; in that place here stands the last draw of the second
  // block, so the plain loop goes on with the draw after it.
  return 2 * kBlock + CollectLettersPlain(Jump(s0, 2 * kBlock), to.bytes + kept, len - kept);
}

}  // namespace quarvel

#endif  // QUARVEL_FILL_SSE2
