// The two string functions' draws, shared by every module that exports them:
// the length rule, the one-reservation scheme and the character fills. Each
// module wraps these in its own calling convention (a zero-terminated buffer,
// a length-prefixed message field), so the bytes drawn for a seed are the
// same whichever interface the caller uses.
#ifndef QUARVEL_RANDOM_STRINGS_H
#define QUARVEL_RANDOM_STRINGS_H

#include <cstdint>

#include "random/fill.h"
#include "random/generator.h"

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
// caller that knows its buffer size reject a call before drawing.
constexpr uint32_t LongestString(int32_t min, int32_t max) {
  return static_cast<uint32_t>(max > min ? max - 1 : min);
}

// Draws the length and reserves the steps of its characters in one atomic
// operation; returns the state the characters are generated from.
inline uint32_t ReserveString(int32_t min, int32_t max, uint32_t &len) {
  return ReserveLengthAndRun(
      [min, max](uint32_t s1) { return StringLength(s1, min, max); }, len);
}

// Draws a RandomStr string (bytes 0xC0..0xFE) into out[0..len) and returns
// len. Writes no terminator. The caller must supply StringLength's bound:
// LongestString(min, max) bytes for 0 <= min <= max, none otherwise. O(len).
inline uint32_t DrawHighString(int32_t min, int32_t max, unsigned char *out) {
  uint32_t len = 0;
  const uint32_t s = ReserveString(min, max, len);
  FillHighBytes(s, out, len);
  return len;
}

// Draws a RandomStrE string (letters A-Z, a-z) into out[0..len) and returns
// len; the buffer rule is DrawHighString's. Reserves 1 + len steps, keeps the
// letters among them, then reserves exactly as many further steps as draws
// were discarded, until every position holds a letter. On one thread this
// takes exactly the draws of the one-at-a-time loop; under contention each
// reservation is a short compare-and-swap, so the call always progresses.
inline uint32_t DrawLetterString(int32_t min, int32_t max, unsigned char *out) {
  uint32_t len = 0;
  uint32_t s = ReserveString(min, max, len);
  uint32_t filled = 0;
  while (filled < len) {
    filled += FillLetters(s, out + filled, len - filled);
    if (filled < len) {
      s = ReserveRun(len - filled);
    }
  }
  return len;
}

}  // namespace quarvel

#endif  // QUARVEL_RANDOM_STRINGS_H
