// SPDX-License-Identifier: MIT
// The step counts of single rows, which the skips of rows.h apply row by
// row, for tests that hold each count to the steps the row's draw takes.
// Production code counts rows only through SkipHighRows and SkipLetterRows
// (and asks whether they may, MaySkipHighRows and MaySkipLetterRows).
#ifndef QUARVEL_RANDOM_ROWS_TESTING_H
#define QUARVEL_RANDOM_ROWS_TESTING_H

#include <cstdint>

#include "random/rows.h"

namespace quarvel {

// The steps of the RandomRows row from s0, as DrawHighRow returns them,
// without drawing its bytes: 2 + its length. O(1).
uint32_t HighRowSteps(uint32_t s0, const RowArguments &args);

// The steps of the RandomRowsE row from s0, as DrawLetterRow returns them,
// without writing its letters: 2 + the draws that give its length's
// letters, looked at 16 at a time (which of them are discarded is all a
// draw decides here). O(draws).
uint32_t LetterRowSteps(uint32_t s0, const RowArguments &args);

// HighRowSteps or LetterRowSteps.
using RowStepCounter = uint32_t (*)(uint32_t s0, const RowArguments &args);

// FixedHighRowSteps or FixedLetterRowSteps.
using FixedStepCounter = uint32_t (*)(const RowArguments &args);

}  // namespace quarvel

#endif  // QUARVEL_RANDOM_ROWS_TESTING_H
