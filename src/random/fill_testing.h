// SPDX-License-Identifier: MIT
// The dispatched letter filter, for tests that run it beside the paths of
// fill_paths.h. Production code filters letters only through a path it
// resolved beforehand (CollectLetters' path.letter_draws).
#ifndef QUARVEL_RANDOM_FILL_TESTING_H
#define QUARVEL_RANDOM_FILL_TESTING_H

#include <cstdint>

#include "random/fill.h"

namespace quarvel {

// The letter filter (see LetterDrawsFilter) of the path chosen for this
// processor.
inline uint32_t FilterLetterDraws(uint32_t s, unsigned char *out, uint32_t n) {
  return ChosenFillPath().letter_draws(s, out, n);
}

}  // namespace quarvel

#endif  // QUARVEL_RANDOM_FILL_TESTING_H
