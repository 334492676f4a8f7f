// SPDX-License-Identifier: MIT
// Character generation from runs of generator steps, in two families:
//
//   the fills (FillHighBytes, a path's letter_draws) take a fixed number of
//   draws, those after s, the state before the first of them;
//   the collectors (CollectShortLetters, CollectLetters, CollectLettersPlain)
//   draw until they hold a fixed number of letters, from s0, the state
//   before the draw that gave the string its length.
//
// The callers own the runs these functions draw from. A string function
// takes its run out of the generator first (ReserveRun, ReserveLengthAndRun)
// or, for a short RandomStrE string, computes the letters inside
// ReserveComputed and commits the run after; a rows procedure (rows.h)
// computes its whole row inside ReserveComputed. Called between that
// snapshot and its compare-and-swap, a function's time widens the window in
// which another thread's commit makes the caller compute again; this is
// one reason why short strings have functions of their own. None of these
// functions touches the generator's position. FillHighBytes without a path
// past kShortStringMax dispatches, and the first dispatch in a process
// stores its choice (ChosenFillPath); the rest write nothing but their
// output. Each may use any evaluation order that
// yields the bytes of stepping one by one.
#ifndef QUARVEL_RANDOM_FILL_H
#define QUARVEL_RANDOM_FILL_H

#include <cstdint>
#include <cstring>

#include "random/step.h"

namespace quarvel {

// A character draw is ScaleToRange(s, range) + base.
constexpr uint32_t kHighBase = 0xC0;  // RandomStr: 0xC0 .. 0xFE
constexpr int32_t kHighRange = 63;    // 0xFF never occurs
constexpr uint32_t kLetterBase = 0x41;  // RandomStrE draws 0x41 .. 0x7A
constexpr int32_t kLetterRange = 58;
constexpr uint32_t kGapFirst = 0x5B;  // [ \ ] ^ _ ` are drawn and discarded
constexpr uint32_t kGapLast = 0x60;

// Writes out[0..n) with kHighBase + ScaleToRange(s_i, kHighRange), where
// s_1 = Step(s) and s_{i+1} = Step(s_i). out must hold n bytes; nothing at
// or past out[n] is written. O(n).
using HighBytesFill = void (*)(uint32_t s, unsigned char *out, uint32_t n);

// Takes the n draws s_1 .. s_n after s, keeps those that are letters and
// stores them in draw order from out[0]. Returns how many it kept (<= n);
// writes no byte at or past out[n]. Bytes from out[kept] to out[n) may hold
// scratch, which the caller's further draws overwrite. O(n).
using LetterDrawsFilter = uint32_t (*)(uint32_t s, unsigned char *out, uint32_t n);

// One implementation of both fills (fill_paths.h lists those of the build).
struct FillPath {
  const char *name;
  bool (*supported)();  // whether this processor can run it
  HighBytesFill high_bytes;
  LetterDrawsFilter letter_draws;
};

// The fastest path this processor supports, chosen on the first call and
// kept for the life of the process (the first call stores it; every path
// gives the same bytes, so a race between two first calls is harmless). A
// caller that must write no shared state while it draws, such as a row
// computed inside ReserveComputed, calls this beforehand and passes the
// path in.
const FillPath &ChosenFillPath();

// The longest run the short functions below take, in every build: where
// the build has SSE2 they are one block of its fills, and the plain loops
// of the other builds keep the same bound, so that a string takes the same
// path (one reservation, or refills) on every target.
constexpr uint32_t kShortStringMax = 16;

// The high-byte fill for n <= kShortStringMax (required), built for the
// target rather than chosen at run time: for a run this short, the dispatch
// and the setup of the wider paths cost more than the characters. Writes
// nothing at or past out[n]. O(1): one block of draws.
void FillShortHighBytes(uint32_t s, unsigned char *out, uint32_t n);

// ChosenFillPath().high_bytes, out of line.
void FillHighBytesDispatched(uint32_t s, unsigned char *out, uint32_t n);

// The high-byte fill (see HighBytesFill) for any n: a run of up to
// kShortStringMax takes the short fill, a longer one the path chosen for
// this processor.
inline void FillHighBytes(uint32_t s, unsigned char *out, uint32_t n) {
  if (n <= kShortStringMax) {
    FillShortHighBytes(s, out, n);
  } else {
    FillHighBytesDispatched(s, out, n);
  }
}

// As above, with the given path past kShortStringMax: reads no shared state.
inline void FillHighBytes(const FillPath &path, uint32_t s, unsigned char *out, uint32_t n) {
  if (n <= kShortStringMax) {
    FillShortHighBytes(s, out, n);
  } else {
    path.high_bytes(s, out, n);
  }
}

// Where CollectShortLetters leaves a short string's letters: bytes[0..len),
// then scratch up to the end, which its filter may write (room for two
// blocks).
struct ShortLetters {
  alignas(16) unsigned char bytes[2 * kShortStringMax];
};

// Draws after the length draw Step(s0), that is s_2, s_3, ..., until len of
// them are letters, stores those letters in draw order in to.bytes[0..len)
// and returns how many draws that took (len when none was discarded, 0 when
// len is 0). Requires len <= kShortStringMax. For short strings, whose whole
// step count must be known before their one reservation: built for the
// target (SSE2 where the build has it), not chosen at run time, since a
// short run cannot repay a dispatch. Starting from s0 rather than from the
// length draw lets the letters be computed alongside the length instead of
// after it. Writes to a buffer of its own rather than the caller's, so that
// the caller copies the string out once its reservation has succeeded, and
// so that the filter may write past the letters.
uint32_t CollectShortLetters(uint32_t s0, uint32_t len, ShortLetters &to);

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

// The letters of a string of any length len, into out[0..len), in runs
// filtered by path.letter_draws: first the len draws after the length draw
// Step(s0), then, while letters are missing, a run of as many draws as are
// missing, which starts after the state
//
//   next_run(start, drawn, missing)
//
// returns, where the run before started after `start` and took `drawn`
// draws. Returns the number of draws of all the runs together. With
// FollowingRun the runs are contiguous and the letters and the count are
// exactly those of drawing one letter at a time; a caller that reserves
// each run from the generator passes a next_run that does so. Writes
// nothing at or past out[len]. O(draws) plus next_run's cost.
template <typename NextRun>
uint32_t CollectLetters(const FillPath &path, uint32_t s0, unsigned char *out, uint32_t len,
                        NextRun next_run) {
  uint32_t start = Step(s0);
  uint32_t draws = 0;
  uint32_t filled = 0;
  for (;;) {
    const uint32_t drawn = len - filled;
    filled += path.letter_draws(start, out + filled, drawn);
    draws += drawn;
    if (filled == len) {
      return draws;
    }
    start = next_run(start, drawn, len - filled);
  }
}

// For CollectLetters: each run follows the one before it in the sequence.
// O(log drawn).
struct FollowingRun {
  uint32_t operator()(uint32_t start, uint32_t drawn, uint32_t /*missing*/) const {
    return Jump(start, drawn);
  }
};

// The plain one-step-at-a-time loops: the definition that every faster path
// must match byte for byte.
void FillHighBytesPlain(uint32_t s, unsigned char *out, uint32_t n);
uint32_t FilterLetterDrawsPlain(uint32_t s, unsigned char *out, uint32_t n);
// The collectors' loop for any len: CollectShortLetters' contract, writing
// straight to out[0..len).
uint32_t CollectLettersPlain(uint32_t s0, unsigned char *out, uint32_t len);

}  // namespace quarvel

#endif  // QUARVEL_RANDOM_FILL_H
