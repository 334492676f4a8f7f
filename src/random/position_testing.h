// SPDX-License-Identifier: MIT
// Direct access to the shared generator, for tests that check where a draw
// leaves it (the end of the cycle, the tiling of concurrent reservations)
// or which state it holds. Production code moves the shared generator only
// through its draws, and reads its state only by drawing.
#ifndef QUARVEL_RANDOM_POSITION_TESTING_H
#define QUARVEL_RANDOM_POSITION_TESTING_H

#include <cstdint>

#include "random/position.h"

namespace quarvel {
namespace testing {

// The current position n (the state is StateAt(n)). No step.
inline uint32_t Position() { return Shared().Position(); }

// Moves the generator to position n. No step.
inline void SetPosition(uint32_t n) { Shared().MoveTo(n); }

// The current state, StateAt of the current position. No step.
inline uint32_t CurrentState() { return Shared().State(); }

}  // namespace testing
}  // namespace quarvel

#endif  // QUARVEL_RANDOM_POSITION_TESTING_H
