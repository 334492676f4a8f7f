#include "generator.h"

namespace quarvel {

// Constant-initialised: no start-up code runs for it, so a load leaves it at
// 0 before any call can reach it.
std::atomic<uint32_t> GeneratorState{0u};

uint32_t AdvanceSeed() {
  uint32_t s = GeneratorState.load(std::memory_order_relaxed);
  while (!GeneratorState.compare_exchange_weak(s, Step(s),
                                               std::memory_order_relaxed)) {
  }
  return Step(s);
}

int32_t RandomInt(int32_t range) { return ScaleToRange(AdvanceSeed(), range); }

double RandomFraction() { return ScaleToFraction(AdvanceSeed()); }

void SetGeneratorState(int32_t value) {
  GeneratorState.store(static_cast<uint32_t>(value), std::memory_order_relaxed);
}

uint32_t ReserveRun(uint32_t n) {
  const Affine run = StepPower(n);
  uint32_t s = GeneratorState.load(std::memory_order_relaxed);
  while (!GeneratorState.compare_exchange_weak(s, run.mult * s + run.plus,
                                               std::memory_order_relaxed)) {
  }
  return s;
}

}  // namespace quarvel
