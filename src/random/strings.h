// SPDX-License-Identifier: MIT
// The two string functions' draws, shared by every module that exports them:
// the length rule, the one-reservation scheme and the character fills. Each
// module wraps these in its own calling convention (a zero-terminated buffer,
// a length-prefixed message field), so the bytes drawn for a seed are the
// same whichever interface the caller uses.
#ifndef QUARVEL_RANDOM_STRINGS_H
#define QUARVEL_RANDOM_STRINGS_H

#include <cstdint>

#include "random/fill.h"
#include "random/position.h"

namespace quarvel {

// The length a string call produces from its length draw s1. For
// 0 <= min <= max this is exactly RandomInt(max - min) + min in wrapping
// 32-bit arithmetic. A call with max < min, or whose drawn length is
// negative (min < 0), gives the empty string: the legacy host supplied no
// buffer size for such a call, so nothing but a terminator may be written.
constexpr uint32_t StringLength(uint32_t s1, int32_t min, int32_t max) {
  if (max < min) {
    return 0;
  }
  const uint32_t span = static_cast<uint32_t>(max) - static_cast<uint32_t>(min);
  const int32_t len = static_cast<int32_t>(
      static_cast<uint32_t>(ScaleToRange(s1, static_cast<int32_t>(span))) +
      static_cast<uint32_t>(min));
  return len < 0 ? 0u : static_cast<uint32_t>(len);
}

// The longest string StringLength can give for 0 <= min <= max: max - 1
// when max > min (the maximum itself is never drawn), else min. Lets a
// caller that knows its buffer size reject a call before drawing. Only
// meaningful for 0 <= min <= max; DrawHighString gives the bound for the
// other arguments.
constexpr uint32_t LongestString(int32_t min, int32_t max) {
  return static_cast<uint32_t>(max > min ? max - 1 : min);
}

// Draws the length and reserves the steps of its characters with one
// compare-and-swap, repeated from the newer position when another thread
// moved it in between; stores the length and returns the state the
// characters are generated from (see ReserveLengthAndRun).
inline uint32_t ReserveString(int32_t min, int32_t max, uint32_t &len) {
  return ReserveLengthAndRun(
      [min, max](uint32_t s1) { return StringLength(s1, min, max); }, len);
}

// Draws a RandomStr string (bytes 0xC0..0xFE) into out[0..len) and returns
// len. Writes no terminator and nothing at or past out[len]. The caller must
// supply room for the longest length StringLength can give: max - 1 bytes
// when max > min (none when that is not positive: every drawn length is then
// negative and gives the empty string), min bytes when max == min >= 0, none
// otherwise. Costs one reservation, then O(len).
inline uint32_t DrawHighString(int32_t min, int32_t max, unsigned char *out) {
  uint32_t len = 0;
  const uint32_t s = ReserveString(min, max, len);
  FillHighBytes(s, out, len);
  return len;
}

// Draws a RandomStrE string (letters A-Z, a-z) into out[0..len) and returns
// len; the buffer rule is DrawHighString's. A short string (len <=
// kShortStringMax) is drawn whole from a snapshot of the position, its
// length and its letters with their discards, and committed with one
// compare-and-swap of its exact step count; on a lost race it is drawn again
// from the newer snapshot. A longer one reserves 1 + len steps, keeps the
// letters among them, then reserves exactly as many further steps as letters
// are missing (one atomic add each), until every position holds a letter
// (CollectLetters). Drawing a short string whole saves that second atomic
// round, which most strings need for their discards; the switch sits at the
// longest length the short path supports, past which a string takes the
// widest filter the processor has. On one thread either way takes exactly
// the draws of the one-at-a-time loop. Under contention a compare-and-swap
// fails only because another thread's succeeded (or, where atomics are
// load-linked/store-conditional pairs, spuriously, and is then repeated), so
// some caller always progresses; a short string's letters are contiguous in
// the sequence, a long string's refills land wherever the position is by
// then. Costs one reservation (plus one add per refill of a long string),
// then O(draws).
inline uint32_t DrawLetterString(int32_t min, int32_t max, unsigned char *out) {
  uint32_t len = 0;
  bool whole = false;
  ShortLetters letters;
  const uint32_t s0 = ReserveComputed([min, max, &len, &whole, &letters](uint32_t s) {
    len = StringLength(Step(s), min, max);
    whole = len <= kShortStringMax;
    return 1u + (whole ? CollectShortLetters(s, len, letters) : len);
  });
  if (whole) {
    CopyShort(out, letters.bytes, len);
    return len;
  }
  CollectLetters(ChosenFillPath(), s0, out, len,
                 [](uint32_t, uint32_t, uint32_t missing) { return ReserveRun(missing); });
  return len;
}

}  // namespace quarvel

#endif  // QUARVEL_RANDOM_STRINGS_H
