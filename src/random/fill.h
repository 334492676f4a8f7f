// Character generation from a run of generator steps. The caller has
// already taken the run out of the generator (ReserveRun or
// ReserveLengthAndRun) or, for TakeLetters, computes it inside
// ReserveComputed and commits it after. Either way these functions touch no
// shared state and may use any evaluation order that yields the same bytes
// as stepping one by one.
#ifndef QUARVEL_RANDOM_FILL_H
#define QUARVEL_RANDOM_FILL_H

#include <cstdint>
#include <cstring>

namespace quarvel {

constexpr uint32_t kHighBase = 0xC0;  // RandomStr: 0xC0 .. 0xFE
constexpr int32_t kHighCount = 63;    // 0xFF never occurs
constexpr uint32_t kLetterBase = 0x41;  // RandomStrE draws 0x41 .. 0x7A
constexpr int32_t kLetterSpan = 58;
constexpr uint32_t kGapFirst = 0x5B;  // [ \ ] ^ _ ` are drawn and discarded
constexpr uint32_t kGapLast = 0x60;

// Takes the n draws s_1 .. s_n after s, keeps those that are letters and
// stores them in draw order from out[0]. Returns how many it kept (<= n);
// writes no byte at or past out[n]. Bytes from out[kept] to out[n) may
// hold scratch, which the caller's further draws overwrite. O(n).
uint32_t FillLetters(uint32_t s, unsigned char *out, uint32_t n);

// The longest string the short-string functions below draw: one block of
// the SSE2 fills.
constexpr uint32_t kShortStringMax = 16;

// The high-byte fill for n <= kShortStringMax (required), built for the
// target rather than chosen at run time: for a run this short, the dispatch
// and the setup of the wider paths cost more than the characters. Writes
// nothing at or past out[n]. O(1): one block of draws.
void FillShortHighBytes(uint32_t s, unsigned char *out, uint32_t n);

// The path chosen for this processor (see fill_paths.h), for any n: what
// FillHighBytes takes past kShortStringMax.
void FillHighBytesDispatched(uint32_t s, unsigned char *out, uint32_t n);

// Writes out[0..n) with kHighBase + ScaleToRange(s_i, 63), where s_1 =
// Step(s) and s_{i+1} = Step(s_i). out must hold n bytes; nothing at or
// past out[n] is written. O(n). A run of up to kShortStringMax takes the
// short fill, a longer one the path chosen for this processor.
inline void FillHighBytes(uint32_t s, unsigned char *out, uint32_t n) {
  if (n <= kShortStringMax) {
    FillShortHighBytes(s, out, n);
  } else {
    FillHighBytesDispatched(s, out, n);
  }
}

// Where TakeLetters leaves a short string's letters: bytes[0..len), then
// scratch up to the end, which its filter may write (room for two blocks).
struct ShortLetters {
  alignas(16) unsigned char bytes[2 * kShortStringMax];
};

// Takes the draws after a string's length draw s_1 = Step(s0), that is
// s_2, s_3, ..., until len of them are letters, stores those letters in draw
// order in to.bytes[0..len) and returns how many draws that took (len when
// none was discarded, 0 when len is 0). Starting from s0 rather than s_1
// lets the letters be computed alongside the length instead of after it.
// Requires len <= kShortStringMax. For short strings, whose whole step
// count must be known before their one reservation; built for the target
// (SSE2 where the build has it), not chosen at run time, since a short run
// cannot repay a dispatch. Writes to a buffer of its own rather than the
// caller's, so that the caller copies the string out once its reservation
// has succeeded, and so that the filter may write past the letters.
uint32_t TakeLetters(uint32_t s0, uint32_t len, ShortLetters &to);

// Copies n bytes, 0 <= n <= 16, as two overlapping moves of the widest size
// that fits: no loop, no call, and nothing outside to[0..n) written.
inline void CopyShort(unsigned char *to, const unsigned char *from, uint32_t n) {
  if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n >= 2) {
    std::memcpy(to, from, 2);
    std::memcpy(to + n - 2, from + n - 2, 2);
  } else if (n == 1) {
    to[0] = from[0];
  }
}

// The plain one-step-at-a-time loops: the definition that every faster path
// must match byte for byte.
void FillHighBytesPlain(uint32_t s, unsigned char *out, uint32_t n);
uint32_t FillLettersPlain(uint32_t s, unsigned char *out, uint32_t n);
// TakeLetters' loop for any len, from the length draw s_1 itself (not s0),
// writing straight to out[0..len).
uint32_t TakeLettersPlain(uint32_t s, unsigned char *out, uint32_t len);

}  // namespace quarvel

#endif  // QUARVEL_RANDOM_FILL_H
