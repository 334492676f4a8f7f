// SPDX-License-Identifier: MIT
// The generator's arithmetic: a 32-bit linear congruential generator whose
// every operation is fixed to the bit, so that one seed gives one sequence on
// every platform. Everything here is constexpr and touches no shared state;
// position.h holds the generator (the shared one and a caller's own) these
// functions are applied to.
#ifndef QUARVEL_RANDOM_STEP_H
#define QUARVEL_RANDOM_STEP_H

#include <cstdint>

namespace quarvel {

constexpr uint32_t kMultiplier = 134775813u;  // 0x08088405, 1 mod 4
constexpr uint32_t kIncrement = 1u;           // odd: the period is 2^32
constexpr double kFractionScale = 0x1p-32;    // 2.3283064365386963e-10

// One step of the recurrence s -> kMultiplier * s + kIncrement (mod 2^32),
// the generator's only source of new states. One multiply-add.
constexpr uint32_t Step(uint32_t s) { return s * kMultiplier + kIncrement; }

// Maps a new state to 0 .. range - 1 by the high half of the 32x32->64
// product, the multiply-shift map of D. Lemire, "Fast random integer
// generation in an interval", ACM TOMACS 29(1), 2019, without its rejection
// step: no division, and the generator's fixed results depend on no retry.
// range is read as unsigned, so a negative range maps onto the whole
// unsigned span; range 0 gives 0. One multiply.
constexpr int32_t ScaleToRange(uint32_t s, int32_t range) {
  return static_cast<int32_t>(
      static_cast<uint32_t>((uint64_t{static_cast<uint32_t>(range)} * s) >> 32));
}

// Maps a new state to s * 2^-32, exact in binary64 (32 significant bits fit
// its 53). One conversion and one multiply.
constexpr double ScaleToFraction(uint32_t s) { return s * kFractionScale; }

// The affine map s -> mult * s + plus (mod 2^32) that n steps amount to.
struct Affine {
  uint32_t mult;
  uint32_t plus;
};

// Composes two maps: first, then `then`. Powers of the one step commute, so
// for them the order only matters to the length of the dependency chain.
constexpr Affine Compose(Affine first, Affine then) {
  return Affine{then.mult * first.mult, then.mult * first.plus + then.plus};
}

// Returns the map of n steps in O(log n) by square-and-multiply on the
// affine step (F. B. Brown, "Random number generation with arbitrary
// strides", Trans. Am. Nucl. Soc. 71, 1994; the same loop as pcg-c's
// pcg_advance_lcg_32). Any n is allowed; n == 0 is the identity.
constexpr Affine StepPower(uint32_t n) {
  Affine acc{1u, 0u};
  Affine cur{kMultiplier, kIncrement};
  while (n != 0) {
    if ((n & 1u) != 0) {
      acc = Compose(acc, cur);
    }
    cur = Compose(cur, cur);
    n >>= 1;
  }
  return acc;
}

// The state n steps after s, in O(log n): for skipping a run the caller
// has reserved but not drawn, or rewinding (n = 2^32 - d goes d back).
constexpr uint32_t Jump(uint32_t s, uint32_t n) {
  const Affine a = StepPower(n);
  return a.mult * s + a.plus;
}

// The position of state s: the one n in [0, 2^32) with Jump(0, n) == s.
// Found bit by bit, as in the distance computation of the PCG generators
// (M. E. O'Neill, "PCG: A Family of Simple Fast Space-Efficient
// Statistically Good Algorithms for Random Number Generation", 2014): the
// low k + 1 bits of this LCG (multiplier 1 mod 4, odd increment) have period
// exactly 2^(k+1), so 2^k steps keep bits 0..k-1 and flip bit k. Starting
// from state 0, take 2^k steps wherever bit k still differs from s. Any s
// is allowed. O(32).
constexpr uint32_t PositionOf(uint32_t s) {
  uint32_t n = 0;
  uint32_t at = 0;                        // Jump(0, n)
  Affine power{kMultiplier, kIncrement};  // 2^k steps
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    if (((at ^ s) & bit) != 0) {
      at = power.mult * at + power.plus;
      n |= bit;
    }
    power = Compose(power, power);
  }
  return n;
}

}  // namespace quarvel

#endif  // QUARVEL_RANDOM_STEP_H
