// SPDX-License-Identifier: MIT
// The shared generator and its draws that are not inline.
#include "random/position.h"

namespace quarvel {

namespace detail {

// Constant-initialised (its constructor is constexpr): no start-up code
// runs for it, so a load leaves it at position 0, state 0, before any call
// can reach it.
GeneratorLine generator_line{};

}  // namespace detail

uint32_t NextState() { return Shared().NextState(); }

int32_t RandomInt(int32_t range) { return Shared().RandomInt(range); }

double RandomFraction() { return Shared().RandomFraction(); }

void SetGeneratorState(int32_t value) { Shared().SetState(value); }

uint32_t ReserveRun(uint32_t n) { return Shared().ReserveRun(n); }

}  // namespace quarvel
