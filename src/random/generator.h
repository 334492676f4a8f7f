// The process-wide generator: a 32-bit linear congruential generator whose
// arithmetic is fixed to the bit, so that one seed gives one sequence on every
// platform. All of the module's randomness comes from here.
//
// Thread safety: GeneratorState is shared by every thread of the host. Each
// step is one atomic read-modify-write of it, so concurrent callers never
// lose a step and never receive the same one. The steps take no lock, never
// block, never allocate and make no system call.
#ifndef QUARVEL_RANDOM_GENERATOR_H
#define QUARVEL_RANDOM_GENERATOR_H

#include <atomic>
#include <cstdint>

namespace quarvel {

constexpr uint32_t kMultiplier = 134775813u;  // 0x08088405, 1 mod 4
constexpr uint32_t kIncrement = 1u;           // odd: the period is 2^32
constexpr double kFractionScale = 0x1p-32;    // 2.3283064365386963e-10

// The generator's state: 0 at load, one per loaded module. Only the
// operations below change it. Relaxed ordering is enough: every operation is
// a single read-modify-write or store of this one variable, and atomicity
// alone guarantees that each step is taken exactly once.
extern std::atomic<uint32_t> GeneratorState;

// One step of the recurrence, without touching GeneratorState.
constexpr uint32_t Step(uint32_t s) { return s * kMultiplier + kIncrement; }

// Maps a new state to 0 .. range - 1 by the high half of the 32x32->64
// product: no division, no rejection. range is read as unsigned, so a
// negative range maps onto the whole unsigned span; range 0 gives 0.
constexpr int32_t ScaleToRange(uint32_t s, int32_t range) {
  return static_cast<int32_t>(
      static_cast<uint32_t>((uint64_t{static_cast<uint32_t>(range)} * s) >> 32));
}

// Maps a new state to s * 2^-32, exact in binary64.
constexpr double ScaleToFraction(uint32_t s) { return s * kFractionScale; }

// The affine map s -> mult * s + plus (mod 2^32) that n steps amount to.
struct Affine {
  uint32_t mult;
  uint32_t plus;
};

// Returns the map of n steps in O(log n) by square-and-multiply on the
// affine step (F. B. Brown, "Random number generation with arbitrary
// strides", Trans. Am. Nucl. Soc. 71, 1994; the same loop as pcg-c's
// pcg_advance_lcg_32). Any n is allowed; n == 0 is the identity.
constexpr Affine StepPower(uint32_t n) {
  Affine acc{1u, 0u};
  Affine cur{kMultiplier, kIncrement};
  while (n != 0) {
    if ((n & 1u) != 0) {
      acc.mult *= cur.mult;
      acc.plus = acc.plus * cur.mult + cur.plus;
    }
    cur.plus = (cur.mult + 1u) * cur.plus;
    cur.mult *= cur.mult;
    n >>= 1;
  }
  return acc;
}

// The state n steps after s, in O(log n).
constexpr uint32_t Jump(uint32_t s, uint32_t n) {
  const Affine a = StepPower(n);
  return a.mult * s + a.plus;
}

// Takes one step of GeneratorState and returns the new state.
uint32_t AdvanceSeed();

// Takes one step and maps it below range (see ScaleToRange).
int32_t RandomInt(int32_t range);

// Takes one step and returns it as a fraction in [0, 1 - 2^-32].
double RandomFraction();

// Sets GeneratorState to the two's-complement pattern of value. No step.
void SetGeneratorState(int32_t value);

// Takes n steps at once and returns the state before them: the caller owns
// the run Step(s), Step(Step(s)), ... of n states. n == 0 takes nothing.
uint32_t ReserveRun(uint32_t n);

// Draws a string's length and reserves the steps for its characters in one
// atomic operation: from a snapshot s0 of the state, len = length_of(Step(s0))
// must be a pure function returning a count >= 0; the state moves to
// Jump(s0, 1 + len) only if no other thread moved it meanwhile, else the
// length is drawn again from the newer snapshot. Returns Step(s0), the state
// from which the caller generates its len characters; stores len.
template <typename LengthOf>
uint32_t ReserveLengthAndRun(LengthOf length_of, uint32_t &len) {
  uint32_t s0 = GeneratorState.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t s1 = Step(s0);
    len = length_of(s1);
    const Affine run = StepPower(len);
    if (GeneratorState.compare_exchange_weak(s0, run.mult * s1 + run.plus,
                                             std::memory_order_relaxed)) {
      return s1;
    }
  }
}

// The seed for a UTC time of day: milliseconds since midnight. Fields are
// expected in hour 0-23, minute 0-59, second 0-59, millisecond 0-999.
constexpr uint32_t ClockSeed(uint32_t hour, uint32_t minute, uint32_t second,
                             uint32_t millisecond) {
  return ((hour * 60u + minute) * 60u + second) * 1000u + millisecond;
}

// Sets GeneratorState from the system's UTC wall clock. No step. One call
// to the system clock.
void SeedFromClock();

}  // namespace quarvel

#endif  // QUARVEL_RANDOM_GENERATOR_H
