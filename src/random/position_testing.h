// Direct access to the generator's shared position, for tests that check
// where a draw leaves it (the end of the cycle, the tiling of concurrent
// reservations). Production code moves the position only through the
// operations of position.h.
#ifndef QUARVEL_RANDOM_POSITION_TESTING_H
#define QUARVEL_RANDOM_POSITION_TESTING_H

#include <cstdint>

#include "random/position.h"

namespace quarvel {
namespace testing {

// The current position n (the state is StateAt(n)). No step.
inline uint32_t Position() {
  return detail::SharedPosition().load(std::memory_order_relaxed);
}

// Moves the generator to position n. No step.
inline void SetPosition(uint32_t n) {
  detail::SharedPosition().store(n, std::memory_order_relaxed);
}

}  // namespace testing
}  // namespace quarvel

#endif  // QUARVEL_RANDOM_POSITION_TESTING_H
