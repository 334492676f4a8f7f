// The draws of position.h that are not inline, and the shared position.
#include "random/position.h"

namespace quarvel {

namespace detail {

// Constant-initialised: no start-up code runs for it, so a load leaves it at
// position 0, state 0, before any call can reach it.
PositionLine position_line{{0u}};

}  // namespace detail

// The position's add and the lookup of the state after it; the add returns
// the old position, so the new state is one further.
uint32_t NextState() {
  return StateAt(detail::SharedPosition().fetch_add(1u, std::memory_order_relaxed) + 1u);
}

int32_t RandomInt(int32_t range) { return ScaleToRange(NextState(), range); }

double RandomFraction() { return ScaleToFraction(NextState()); }

void SetGeneratorState(int32_t value) {
  detail::SharedPosition().store(PositionOf(static_cast<uint32_t>(value)),
                                 std::memory_order_relaxed);
}

uint32_t CurrentState() {
  return StateAt(detail::SharedPosition().load(std::memory_order_relaxed));
}

uint32_t ReserveRun(uint32_t n) {
  return StateAt(detail::SharedPosition().fetch_add(n, std::memory_order_relaxed));
}

}  // namespace quarvel
