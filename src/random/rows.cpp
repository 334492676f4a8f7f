// SPDX-License-Identifier: MIT
#include "random/rows.h"

#include "random/fill_paths.h"
#include "random/rows_testing.h"  // the single rows' counts, defined here
#include "random/strings.h"

namespace quarvel {

uint32_t DrawHighRow(uint32_t s0, const RowArguments &args, const FillPath &fills, RowDraw &row,
                     unsigned char *text) {
  const uint32_t s1 = Step(s0);
  const uint32_t s2 = Step(s1);
  row.number = NumberFrom(s1, args.range);
  row.length = StringLength(s2, args.min_length, args.max_length);
  FillHighBytes(fills, s2, text, row.length);
  return 2u + row.length;
}

// s1, the number's draw, is the state before the string's length draw: the
// collectors' s0.
uint32_t DrawLetterRow(uint32_t s0, const RowArguments &args, const FillPath &fills,
                       RowDraw &row, unsigned char *text) {
  const uint32_t s1 = Step(s0);
  row.number = NumberFrom(s1, args.range);
  row.length = StringLength(Step(s1), args.min_length, args.max_length);
  if (row.length <= kShortStringMax) {
    ShortLetters letters;
    const uint32_t draws = CollectShortLetters(s1, row.length, letters);
    CopyShort(text, letters.bytes, row.length);
    return 2u + draws;
  }
  return 2u + CollectLetters(fills, s1, text, row.length, FollowingRun{});
}

namespace {

// A letter draw is discarded when ScaleToRange(s, kLetterRange) falls on
// the gap, kGapFirst - kLetterBase .. kGapLast - kLetterBase, which holds
// exactly for the states s in [kGapStates, kGapStates + kGapSpan): the
// multiply-shift map is monotonic in s. Counting draws then needs one
// subtraction and one comparison per draw, and no multiply by the range.
constexpr uint32_t FirstStateMappedTo(uint32_t value) {
  return static_cast<uint32_t>(((uint64_t{value} << 32) + kLetterRange - 1) / kLetterRange);
}
constexpr uint32_t kGapStates = FirstStateMappedTo(kGapFirst - kLetterBase);
constexpr uint32_t kGapSpan = FirstStateMappedTo(kGapLast - kLetterBase + 1) - kGapStates;
static_assert(ScaleToRange(kGapStates - 1, kLetterRange) == kGapFirst - kLetterBase - 1 &&
                  ScaleToRange(kGapStates, kLetterRange) == kGapFirst - kLetterBase &&
                  ScaleToRange(kGapStates + kGapSpan - 1, kLetterRange) ==
                      kGapLast - kLetterBase &&
                  ScaleToRange(kGapStates + kGapSpan, kLetterRange) == kGapLast - kLetterBase + 1,
              "the gap's states are exactly those mapped onto it");

// Draws are looked at in blocks of 16, each draw of a block computed from
// the state before the block by its own map, so that none waits on another.
constexpr uint32_t kCountBlock = 16;
constexpr Affine kCountAdvance = StepPower(kCountBlock);

#if defined(QUARVEL_FILL_SSE2)

// The maps as pmuludq operands: register r holds draws 2r + 1 and 2r + 2
// after the block's state in its two 64-bit lanes, {mult, 0} and {plus, 0}.
constexpr int kCountRegs = kCountBlock / 2;
constexpr int CountDrawOf(int r, int l) { return 2 * r + l; }
alignas(16) constexpr LaneStarts<kCountRegs, 2> kCountStarts =
    MakeLaneStarts<kCountRegs, 2>(CountDrawOf);

// Draws 4q + 1 .. 4q + 4 after the state in base, as four 32-bit lanes.
inline __m128i FourDraws(__m128i base, int q) {
  const auto state = [base](int r) {
    const __m128i mult = _mm_load_si128(reinterpret_cast<const __m128i *>(kCountStarts.mult[r]));
    const __m128i plus = _mm_load_si128(reinterpret_cast<const __m128i *>(kCountStarts.plus[r]));
    return _mm_castsi128_ps(_mm_add_epi32(_mm_mul_epu32(base, mult), plus));
  };
  return _mm_castps_si128(_mm_shuffle_ps(state(2 * q), state(2 * q + 1), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Bit j set when draw j + 1 after s is a letter, for j < kCountBlock. SSE2
// compares signed lanes only: t - kGapStates < kGapSpan unsigned is the
// same comparison with both sides' top bits flipped, and subtracting
// kGapStates with its top bit flipped flips the difference's.
inline uint32_t LetterMask(uint32_t s) {
  const __m128i base = _mm_set1_epi32(static_cast<int>(s));
  const __m128i gap_states = _mm_set1_epi32(static_cast<int>(kGapStates ^ 0x80000000u));
  const __m128i gap_end = _mm_set1_epi32(static_cast<int>(kGapSpan ^ 0x80000000u));
  const auto gaps = [&](int q) {
    return _mm_cmplt_epi32(_mm_sub_epi32(FourDraws(base, q), gap_states), gap_end);
  };
  const __m128i low = _mm_packs_epi32(gaps(0), gaps(1));
  const __m128i high = _mm_packs_epi32(gaps(2), gaps(3));
  return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high))) & 0xFFFFu;
}

#else

struct CountMaps {
  uint32_t mult[kCountBlock];
  uint32_t plus[kCountBlock];
};

constexpr CountMaps MakeCountMaps() {
  CountMaps t{};
  for (uint32_t j = 0; j < kCountBlock; ++j) {
    const Affine a = StepPower(j + 1);
    t.mult[j] = a.mult;
    t.plus[j] = a.plus;
  }
  return t;
}

constexpr CountMaps kCountMaps = MakeCountMaps();

// Bit j set when draw j + 1 after s is a letter, for j < kCountBlock.
inline uint32_t LetterMask(uint32_t s) {
  uint32_t mask = 0;
  for (uint32_t j = 0; j < kCountBlock; ++j) {
    const uint32_t t = kCountMaps.mult[j] * s + kCountMaps.plus[j];
    mask |= static_cast<uint32_t>(t - kGapStates >= kGapSpan) << j;
  }
  return mask;
}

#endif

// For each byte value, its number of set bits and the index of its k-th
// set bit (k from 1; 8 where there is none): the two halves of a block's
// mask are counted and searched with two lookups each, with no branch on
// the draws.
struct ByteBits {
  uint8_t count[256];
  uint8_t index[256][8];
};

constexpr ByteBits MakeByteBits() {
  ByteBits t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint8_t n = 0;
    for (uint32_t k = 0; k < 8; ++k) t.index[b][k] = 8;
    for (uint8_t i = 0; i < 8; ++i) {
      if ((b >> i) & 1u) t.index[b][n++] = i;
    }
    t.count[b] = n;
  }
  return t;
}

constexpr ByteBits kByteBits = MakeByteBits();

inline uint32_t CountBits(uint32_t mask16) {
  return uint32_t{kByteBits.count[mask16 & 0xFFu]} + kByteBits.count[mask16 >> 8];
}

// The index of the k-th set bit of the 16-bit mask, counting from k = 1;
// mask must have at least k set bits.
inline uint32_t IndexOfSetBit(uint32_t mask16, uint32_t k) {
  const uint32_t low = mask16 & 0xFFu;
  const uint32_t in_low = kByteBits.count[low];
  const bool high = k > in_low;
  const uint32_t byte = high ? mask16 >> 8 : low;
  const uint32_t rank = high ? k - in_low : k;
  return (high ? 8u : 0u) + kByteBits.index[byte][(rank - 1u) & 7u];
}

// The draws after the length draw Step(s0) that give len letters:
// CollectLettersPlain's count, with nothing written. A string of up to a
// block's letters, most of them, is decided by the first block; the empty
// string is chosen without a branch, since rows of lengths 0 and 1 mix
// them at random. O(draws).
inline uint32_t CountLetterDraws(uint32_t s0, uint32_t len) {
  uint32_t s = Step(s0);  // the length draw; the block starts after it
  uint32_t letters = LetterMask(s);
  uint32_t count = CountBits(letters);
  if (count >= len) {
    const uint32_t draws = IndexOfSetBit(letters, len) + 1u;
    return len == 0 ? 0u : draws;
  }
  uint32_t draws = 0;
  uint32_t kept = 0;
  do {
    kept += count;
    draws += kCountBlock;
    s = kCountAdvance.mult * s + kCountAdvance.plus;
    letters = LetterMask(s);
    count = CountBits(letters);
  } while (kept + count < len);
  return draws + IndexOfSetBit(letters, len - kept) + 1u;
}

// A RandomRows row's steps from s2, its length draw's state.
inline uint32_t HighRowStepsFromLength(uint32_t s2, const RowArguments &args) {
  return 2u + StringLength(s2, args.min_length, args.max_length);
}

// A RandomRowsE row's steps from s1, its number draw's state, from which
// the length draw and the letters are counted.
inline uint32_t LetterRowStepsFromNumber(uint32_t s1, const RowArguments &args) {
  return 2u + CountLetterDraws(s1, StringLength(Step(s1), args.min_length, args.max_length));
}

}  // namespace

uint32_t HighRowSteps(uint32_t s0, const RowArguments &args) {
  return HighRowStepsFromLength(Step(Step(s0)), args);
}

uint32_t LetterRowSteps(uint32_t s0, const RowArguments &args) {
  return LetterRowStepsFromNumber(Step(s0), args);
}

// The length is always the same when StringLength's span, max - min, is at
// most 1 (ScaleToRange(s, 1) and ScaleToRange(s, 0) are 0), and always 0
// when max < min; a negative fixed length is the empty string.
uint32_t FixedHighRowSteps(const RowArguments &args) {
  const int64_t span = int64_t{args.max_length} - args.min_length;
  if (span < 0) {
    return 2u;
  }
  if (span > 1) {
    return 0u;
  }
  return 2u + (args.min_length > 0 ? static_cast<uint32_t>(args.min_length) : 0u);
}

uint32_t FixedLetterRowSteps(const RowArguments &args) {
  const uint32_t high = FixedHighRowSteps(args);
  return high == 2u ? 2u : 0u;
}

// Row by row, each from the state that the position tables give for the
// draw it needs first (the length's for a RandomRows row, the number's for
// a RandomRowsE row, whose letters are counted from it), not from the
// row's first state: one step less on the chain from one row to the next.
// The counts are HighRowSteps' and LetterRowSteps', from those states.
uint32_t SkipHighRows(uint32_t p, uint64_t rows, const RowArguments &args) {
  const uint32_t fixed = FixedHighRowSteps(args);
  if (fixed != 0) {
    return p + static_cast<uint32_t>(rows) * fixed;
  }
  for (; rows != 0; --rows) {
    p += HighRowStepsFromLength(StateAt(p + 2u), args);
  }
  return p;
}

uint32_t SkipLetterRows(uint32_t p, uint64_t rows, const RowArguments &args) {
  const uint32_t fixed = FixedLetterRowSteps(args);
  if (fixed != 0) {
    return p + static_cast<uint32_t>(rows) * fixed;
  }
  for (; rows != 0; --rows) {
    p += LetterRowStepsFromNumber(StateAt(p + 1u), args);
  }
  return p;
}

namespace {

// The longest string of a row with these arguments, the figure the skip
// limit is computed from.
uint32_t LongestRowString(const RowArguments &args) {
  return LongestString(args.min_length, args.max_length);
}

}  // namespace

bool MaySkipHighRows(uint64_t rows, const RowArguments &args) {
  return FixedHighRowSteps(args) != 0 || rows <= SkipLimit(LongestRowString(args));
}

bool MaySkipLetterRows(uint64_t rows, const RowArguments &args) {
  return FixedLetterRowSteps(args) != 0 || rows <= SkipLimit(LongestRowString(args));
}

}  // namespace quarvel
