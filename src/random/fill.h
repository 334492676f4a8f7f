// Character generation from a reserved run of generator steps. The caller
// has already taken the run out of the generator (ReserveRun or
// ReserveLengthAndRun), so these functions touch no shared state and may use
// any evaluation order that yields the same bytes as stepping one by one.
#ifndef QUARVEL_RANDOM_FILL_H
#define QUARVEL_RANDOM_FILL_H

#include <cstdint>

namespace quarvel {

constexpr uint32_t kHighBase = 0xC0;  // RandomStr: 0xC0 .. 0xFE
constexpr int32_t kHighCount = 63;    // 0xFF never occurs
constexpr uint32_t kLetterBase = 0x41;  // RandomStrE draws 0x41 .. 0x7A
constexpr int32_t kLetterSpan = 58;
constexpr uint32_t kGapFirst = 0x5B;  // [ \ ] ^ _ ` are drawn and discarded
constexpr uint32_t kGapLast = 0x60;

// Writes out[0..n) with kHighBase + ScaleToRange(s_i, 63), where s_1 =
// Step(s) and s_{i+1} = Step(s_i). out must hold n bytes. O(n).
void FillHighBytes(uint32_t s, unsigned char *out, uint32_t n);

// Takes the n draws s_1 .. s_n after s, keeps those that are letters and
// stores them in draw order from out[0]. Returns how many it kept (<= n);
// writes no byte at or past out[n]. Bytes from out[kept] to out[n) may
// hold scratch, which the caller's further draws overwrite. O(n).
uint32_t FillLetters(uint32_t s, unsigned char *out, uint32_t n);

// The plain one-step-at-a-time loops: the definition that every faster path
// must match byte for byte.
void FillHighBytesPlain(uint32_t s, unsigned char *out, uint32_t n);
uint32_t FillLettersPlain(uint32_t s, unsigned char *out, uint32_t n);

}  // namespace quarvel

#endif  // QUARVEL_RANDOM_FILL_H
