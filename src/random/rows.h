// SPDX-License-Identifier: MIT
// The draws of the rows procedures, which hand out many rows of random
// values in one query: each row takes the draws of GetRandom(range), then
// those of one string call (RandomStr or RandomStrE) with (min_length,
// max_length), in that order.
//
// A row is a pure function of the state before it: the functions here take
// that state, the row's arguments and the fill path to use, write the row,
// and return how many steps it took, touching no shared state (not even the
// dispatcher's first choice of a path: the caller resolves the path
// beforehand). A caller computes each row inside its generator's
// ReserveComputed, which commits the returned count: on the shared
// generator the row is then one unbroken run of the sequence whatever other
// callers draw meanwhile, and a caller's own generator moves on by the same
// count with the same code.
//
// The seeded rows procedures keep a generator of their own (a
// LocalGenerator), which starts at their seed's position, and begin at a
// row of the caller's choice: the rows before it are skipped
// (SkipHighRows, SkipLetterRows), which takes only the draws that decide
// each row's step count, its length and, for letters, which draws are
// discarded, and writes no character.
#ifndef QUARVEL_RANDOM_ROWS_H
#define QUARVEL_RANDOM_ROWS_H

#include <cstdint>

#include "random/fill.h"
#include "random/position.h"
#include "random/step.h"

namespace quarvel {

// A row's arguments: GetRandom's range and the string call's lengths.
struct RowArguments {
  int32_t range = 0;
  int32_t min_length = 0;
  int32_t max_length = 0;
};

// What a row's draws give besides its string's bytes.
struct RowDraw {
  double number = 0;
  uint32_t length = 0;
};

// GetRandom's value for the new state s: a fraction for range 0, else an
// integer below range.
constexpr double NumberFrom(uint32_t s, int32_t range) {
  return range == 0 ? ScaleToFraction(s) : static_cast<double>(ScaleToRange(s, range));
}

// A RandomRows row from the state s0 before it: one step for the number,
// one for the length, one per byte. Writes the bytes to text[0..length),
// which must hold the longest length StringLength can give for the
// arguments, and nothing past them. Returns the steps taken. O(length).
uint32_t DrawHighRow(uint32_t s0, const RowArguments &args, const FillPath &fills, RowDraw &row,
                     unsigned char *text);

// A RandomRowsE row, as DrawHighRow: after the number and the length, the
// letters with their discards, exactly as one RandomStrE call takes them on
// its own. A string of up to kShortStringMax letters is collected by
// CollectShortLetters (one or two blocks of draws and, rarely, a plain
// tail), a longer one by CollectLetters in contiguous runs. Returns the
// steps taken: 2 + the letters' draws. O(draws).
uint32_t DrawLetterRow(uint32_t s0, const RowArguments &args, const FillPath &fills,
                       RowDraw &row, unsigned char *text);

// DrawHighRow or DrawLetterRow.
using RowDrawer = uint32_t (*)(uint32_t s0, const RowArguments &args, const FillPath &fills,
                               RowDraw &row, unsigned char *text);

// GetRandom(range)'s value at the (n + 1)-th draw after the state seed, as
// a lone caller gets it from the n + 1-th GetRandom after SetRandSeed(seed):
// the next draw of a KeyedGenerator n steps after seed, in O(1). n counts
// modulo the period 2^32, so n = 2^32 - 1 is the state seed itself.
// Touches no shared state.
inline double NumberAt(uint32_t seed, uint32_t n, int32_t range) {
  KeyedGenerator at(seed, n);
  return NumberFrom(at.NextState(), range);
}

// --- skipping rows -----------------------------------------------------------

// The steps that every row with these arguments takes, where that count does
// not depend on the state, else 0. A RandomRows row's length is the same
// for every row when max_length <= min_length + 1 (max_length - min_length
// is the span the length is drawn from); a RandomRowsE row's count is fixed
// only when its strings are always empty, since the discards vary. O(1).
uint32_t FixedHighRowSteps(const RowArguments &args);
uint32_t FixedLetterRowSteps(const RowArguments &args);

// The position `rows` rows after position p, with rows of the given
// alphabet and arguments: p plus the rows' steps, modulo the period. In
// O(1) where the step count is fixed (above); else row by row, at the cost
// of counting one row's steps (its length and, for letters, its discards)
// per row. Touches no shared state.
uint32_t SkipHighRows(uint32_t p, uint64_t rows, const RowArguments &args);
uint32_t SkipLetterRows(uint32_t p, uint64_t rows, const RowArguments &args);

// SkipHighRows or SkipLetterRows.
using RowSkipper = uint32_t (*)(uint32_t p, uint64_t rows, const RowArguments &args);

// How far a seeded rows procedure may skip, where the rows' step count
// varies: the skip runs inside a fetch, where the engine cannot cancel it,
// so a caller refuses `rows` rows before any work unless
//
//   rows * (kSkipRowWeight + the longest string the lengths allow)
//     <= kSkipBudget.
//
// A skipped row costs a fixed part (its length draw and the first block of
// its letters' draws) and, for letters, a part that grows with its string;
// the weight counts the fixed part as that many letters, so that one budget
// bounds both short and long rows. The values were chosen from the times
// that bench/seeded_skip.cpp measures for a skip at the limit
// (docs/reproducible.md gives a run); no test holds a skip to a time. Rows
// whose step count is fixed skip in O(1) and need no limit.
constexpr uint64_t kSkipRowWeight = 64;
constexpr uint64_t kSkipBudget = uint64_t{1} << 31;

// The most rows that may be skipped with strings of at most longest
// characters: kSkipBudget / (kSkipRowWeight + longest).
constexpr uint64_t SkipLimit(uint32_t longest) {
  return kSkipBudget / (kSkipRowWeight + longest);
}

// Whether `rows` rows of the given alphabet and arguments may be skipped:
// always where every row takes the same steps (FixedHighRowSteps,
// FixedLetterRowSteps), else when rows <= SkipLimit of the longest string.
// The arguments must satisfy 0 <= min_length <= max_length. O(1).
bool MaySkipHighRows(uint64_t rows, const RowArguments &args);
bool MaySkipLetterRows(uint64_t rows, const RowArguments &args);

// MaySkipHighRows or MaySkipLetterRows.
using SkipPolicy = bool (*)(uint64_t rows, const RowArguments &args);

}  // namespace quarvel

#endif  // QUARVEL_RANDOM_ROWS_H
