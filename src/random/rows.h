// The draws of the rows procedures, which hand out many rows of random
// values in one query: each row takes the draws of GetRandom(range), then
// those of one string call (RandomStr or RandomStrE) with (min_length,
// max_length), in that order.
//
// A row is a pure function of the state before it: the functions here take
// that state, the row's arguments and the fill path to use, write the row,
// and return how many steps it took, touching no shared state (not even the
// dispatcher's first choice of a path: the caller resolves the path
// beforehand). A caller that draws its rows from the shared generator
// computes each one inside ReserveComputed and commits the returned count,
// so that the row is one unbroken run of the sequence whatever other
// callers draw meanwhile; one that keeps a state of its own moves it on by
// the same count.
#ifndef QUARVEL_RANDOM_ROWS_H
#define QUARVEL_RANDOM_ROWS_H

#include <cstdint>

#include "random/fill.h"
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

}  // namespace quarvel

#endif  // QUARVEL_RANDOM_ROWS_H
