// The process-wide generator: a 32-bit linear congruential generator whose
// arithmetic is fixed to the bit, so that one seed gives one sequence on every
// platform. All of the module's randomness comes from here.
//
// The shared variable holds the generator's position n on its one cycle of
// 2^32 states, not the state itself: the state there is StateAt(n), and
// position 0 is state 0. Steps then add to the position, which the hardware
// does in one instruction, while the state is a table lookup away.
//
// Thread safety: GeneratorPosition is shared by every thread of the host.
// Each draw is one atomic read-modify-write of it, so concurrent callers
// never lose a step and never receive the same one. AdvanceSeed (each
// GetRandom-style draw) and ReserveRun are a single lock-prefixed add that
// never retries, however many threads draw at once; only
// ReserveLengthAndRun, whose count depends on the state it reads, is a
// compare-and-swap that retries when another thread moved the position
// meanwhile. No operation takes a lock, blocks, allocates or makes a system
// call.
#ifndef QUARVEL_RANDOM_GENERATOR_H
#define QUARVEL_RANDOM_GENERATOR_H

#include <atomic>
#include <cstdint>

namespace quarvel {

constexpr uint32_t kMultiplier = 134775813u;  // 0x08088405, 1 mod 4
constexpr uint32_t kIncrement = 1u;           // odd: the period is 2^32
constexpr double kFractionScale = 0x1p-32;    // 2.3283064365386963e-10

// The generator's position: 0 at load, one per loaded module. Only the
// operations below change it. Relaxed ordering is enough: every operation is
// a single read-modify-write or store of this one variable, and atomicity
// alone guarantees that each step is taken exactly once.
extern std::atomic<uint32_t> GeneratorPosition;

// One step of the recurrence, without touching GeneratorPosition.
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

// The state n steps after s, in O(log n).
constexpr uint32_t Jump(uint32_t s, uint32_t n) {
  const Affine a = StepPower(n);
  return a.mult * s + a.plus;
}

// StepPower(b << (8 * k)) for every byte b of every byte position k: 1024
// maps, 8 KB, so that any position is four lookups away.
struct PositionTables {
  Affine at[4][256];
};

// Builds the tables at compile time. Each entry is the previous one composed
// with the table's base step, so the evaluation costs 1020 compositions and
// four StepPower calls, far inside every compiler's constexpr limits.
constexpr PositionTables BuildPositionTables() {
  PositionTables t{};
  for (int k = 0; k < 4; ++k) {
    const Affine base = StepPower(uint32_t{1} << (8 * k));
    t.at[k][0] = Affine{1u, 0u};
    for (int b = 1; b < 256; ++b) {
      t.at[k][b] = Compose(t.at[k][b - 1], base);
    }
  }
  return t;
}

// One copy for the whole module (an inline variable), in read-only data.
inline constexpr PositionTables kPositionTables = BuildPositionTables();

// Hides x's value from the optimiser, so that it keeps an expression in the
// shape it is written. GCC otherwise refactors StateAt's parallel form into
// Horner's rule: one multiply fewer, but one multiply-add more on the chain
// that each draw waits for. Emits no instruction.
inline void KeepAsWritten(uint32_t &x) {
#if defined(__GNUC__)
  __asm__("" : "+r"(x));
#else
  (void)x;
#endif
}

// The state at position n, Jump(0, n), in O(1): one map per byte of n. The
// two low maps act on state 0 while the two high ones combine in parallel,
// so after the four loads the chain is two multiply-adds. Any n is allowed.
inline uint32_t StateAt(uint32_t n) {
  const Affine &a0 = kPositionTables.at[0][n & 0xFFu];
  const Affine &a1 = kPositionTables.at[1][(n >> 8) & 0xFFu];
  const Affine &a2 = kPositionTables.at[2][(n >> 16) & 0xFFu];
  const Affine &a3 = kPositionTables.at[3][n >> 24];
  const uint32_t low = a1.mult * a0.plus + a1.plus;  // a0 then a1 from state 0
  Affine high = Compose(a2, a3);
  KeepAsWritten(high.mult);
  return high.mult * low + high.plus;
}

// The position of state s: the one n in [0, 2^32) with StateAt(n) == s.
// Found bit by bit, as in the distance computation of the PCG generators
// (M. E. O'Neill, "PCG: A Family of Simple Fast Space-Efficient
// Statistically Good Algorithms for Random Number Generation", 2014): the
// low k + 1 bits of this LCG (multiplier 1 mod 4, odd increment) have period
// exactly 2^(k+1), so 2^k steps keep bits 0..k-1 and flip bit k. Starting
// from state 0, take 2^k steps wherever bit k still differs from s. Any s
// is allowed. O(32).
constexpr uint32_t PositionOf(uint32_t s) {
  uint32_t n = 0;
  uint32_t at = 0;                        // StateAt(n)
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

// Takes one step and returns the new state: one atomic add of 1 to the
// position, then a table lookup.
uint32_t AdvanceSeed();

// Takes one step and maps it below range (see ScaleToRange).
int32_t RandomInt(int32_t range);

// Takes one step and returns it as a fraction in [0, 1 - 2^-32].
double RandomFraction();

// Moves the generator to the state with the two's-complement pattern of
// value, by storing that state's position. No step. O(32).
void SetGeneratorState(int32_t value);

// The current state, StateAt of the current position. No step; for tests
// and for whatever must read the state rather than draw from it.
uint32_t CurrentState();

// Takes n steps at once and returns the state before them: the caller owns
// the run Step(s), Step(Step(s)), ... of n states. n == 0 takes nothing.
// One atomic add of n to the position, then a table lookup.
uint32_t ReserveRun(uint32_t n);

// Draws a string's length and reserves the steps for its characters in one
// atomic operation: from a snapshot p0 of the position, with s1 =
// StateAt(p0 + 1), len = length_of(s1) must be a pure function returning a
// count >= 0; the position moves to p0 + 1 + len (wrapping, as the cycle
// does) only if no other thread moved it meanwhile, else the length is drawn
// again from the newer snapshot. Returns s1, the state from which the caller
// generates its len characters; stores len. Each attempt costs one lookup
// and one length_of call.
template <typename LengthOf>
uint32_t ReserveLengthAndRun(LengthOf length_of, uint32_t &len) {
  uint32_t p0 = GeneratorPosition.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t s1 = StateAt(p0 + 1u);
    len = length_of(s1);
    if (GeneratorPosition.compare_exchange_weak(p0, p0 + 1u + len,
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

// Moves the generator to the state ClockSeed gives for the system's UTC wall
// clock, by storing that state's position. No step. One call to the system
// clock.
void SeedFromClock();

}  // namespace quarvel

#endif  // QUARVEL_RANDOM_GENERATOR_H
