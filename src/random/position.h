// SPDX-License-Identifier: MIT
// The generator as a value: a place on its one cycle of 2^32 states with
// the draws that move it (BasicGenerator), used as the process-wide shared
// generator, from which all of the module's shared randomness comes, and as
// the private generator of a routine that draws from a seed of the caller's.
//
// A generator holds its position n on the cycle, not the state itself: the
// state there is StateAt(n), and position 0 is state 0. Steps then add to
// the position, which the hardware does in one read-modify-write, while the
// state is a table lookup away.
//
// Thread safety: the shared generator's position is shared by every thread
// of the host. Each draw is one atomic read-modify-write of it, so
// concurrent callers never lose a step and never receive the same one.
// NextState (each GetRandom-style draw) and ReserveRun are one atomic add:
// a single locked instruction on x86, which never retries however many
// threads draw at once; targets that build atomics from
// load-linked/store-conditional pairs repeat the pair when another core
// wrote the line in between. ReserveLengthAndRun and ReserveComputed, whose
// step count depends on the state they read, are a compare-and-swap that
// retries when another thread moved the position meanwhile. A local
// generator belongs to one caller and is not safe to share.
#ifndef QUARVEL_RANDOM_POSITION_H
#define QUARVEL_RANDOM_POSITION_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "random/step.h"

namespace quarvel {

// The size of the unit the processor's caches keep coherent, as far as
// false sharing goes: a store by one core takes the whole unit from every
// other. 64 bytes on x86 and on the Arm cores Linux hosts run on; s390x
// caches 256-byte lines.
#if defined(__s390x__) || defined(__s390__)
constexpr size_t kCacheLineBytes = 256;
#else
constexpr size_t kCacheLineBytes = 64;
#endif

// StepPower(b << (8 * k)) for each value b of each byte k (0 to 3) of a
// position: 1024 maps, 8 KB, so that any position is four lookups away.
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

// One copy for the whole module (an inline variable), in read-only data,
// away from the position's line.
alignas(kCacheLineBytes) inline constexpr PositionTables kPositionTables =
    BuildPositionTables();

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

namespace detail {

// The state n steps after s, Jump(s, n), in O(1) from the same tables:
// the maps of n's two low bytes and of its two high bytes, each pair
// composed, applied to s in turn. Any s and n are allowed.
inline uint32_t StateAfterTables(uint32_t s, uint32_t n) {
  const Affine low = Compose(kPositionTables.at[0][n & 0xFFu],
                             kPositionTables.at[1][(n >> 8) & 0xFFu]);
  const Affine high = Compose(kPositionTables.at[2][(n >> 16) & 0xFFu],
                              kPositionTables.at[3][n >> 24]);
  return high.mult * (low.mult * s + low.plus) + high.plus;
}

// The operations of BasicGenerator on its position, for the two kinds of
// cell it keeps the position in. The shared generator's cell is atomic:
// every operation is one relaxed read-modify-write or store of it, since
// atomicity alone guarantees that each step is taken exactly once. A local
// generator's cell is a plain integer with one owner, so nothing can move
// it between a snapshot and its commit: its compare-and-swap always
// succeeds and compiles to a store.
inline uint32_t Load(const std::atomic<uint32_t> &cell) {
  return cell.load(std::memory_order_relaxed);
}
inline void Store(std::atomic<uint32_t> &cell, uint32_t n) {
  cell.store(n, std::memory_order_relaxed);
}
inline uint32_t FetchAdd(std::atomic<uint32_t> &cell, uint32_t n) {
  return cell.fetch_add(n, std::memory_order_relaxed);
}
inline bool CompareExchange(std::atomic<uint32_t> &cell, uint32_t &expected, uint32_t desired) {
  return cell.compare_exchange_weak(expected, desired, std::memory_order_relaxed);
}

inline uint32_t Load(const uint32_t &cell) { return cell; }
inline void Store(uint32_t &cell, uint32_t n) { cell = n; }
inline uint32_t FetchAdd(uint32_t &cell, uint32_t n) {
  const uint32_t old = cell;
  cell = old + n;
  return old;
}
inline bool CompareExchange(uint32_t &cell, uint32_t & /*expected*/, uint32_t desired) {
  cell = desired;
  return true;
}

// Where a generator counts its position from: state 0, the origin of the
// shared generator and of every generator moved by PositionOf, whose state
// at n is StateAt(n) ...
struct ZeroOrigin {
  constexpr ZeroOrigin() = default;
  uint32_t StateAtDistance(uint32_t n) const { return StateAt(n); }
};

// ... or a state given by the caller (a seed), whose state at distance n is
// StateAfterTables': no PositionOf, for a caller that makes a few draws
// from a seed.
struct StateOrigin {
  uint32_t state;
  uint32_t StateAtDistance(uint32_t n) const { return StateAfterTables(state, n); }
};

}  // namespace detail

// A place on the generator's cycle and the draws that move it: the one
// implementation of every draw, for the process-wide shared generator
// (SharedGenerator: an atomic cell, each draw one atomic read-modify-write)
// and for a caller's own generator (LocalGenerator, KeyedGenerator: a plain
// cell that one caller owns, as the seeded routines keep). The same
// functions thus give a seeded routine the same draws as the shared ones.
// The position n counts steps from the origin, the state at n being
// StateAt(n) from state 0, or Jump(seed, n) from a caller's seed, both in
// O(1) from the position tables.
//
// NextState, RandomInt, RandomFraction and ReserveRun are one add to the
// position; ReserveComputed and ReserveLengthAndRun, whose step count
// depends on the state they read, a compare-and-swap that an atomic cell
// retries when another thread moved the position meanwhile (see the head of
// this file). No operation takes a lock, blocks, allocates or makes a
// system call.
//
// The origin is a base class, so that an origin of state 0, which holds
// nothing, takes no room: the shared generator is its position alone.
template <typename Cell, typename Origin = detail::ZeroOrigin>
class BasicGenerator : private Origin {
 public:
  // At position 0 of the origin.
  constexpr BasicGenerator() : Origin{}, position_{0u} {}
  // At position n from state 0.
  constexpr explicit BasicGenerator(uint32_t n) : Origin{}, position_{n} {}
  // n steps after the state origin (a KeyedGenerator).
  constexpr BasicGenerator(uint32_t origin, uint32_t n) : Origin{origin}, position_{n} {}

  // The current position. No step.
  uint32_t Position() const { return detail::Load(position_); }

  // The current state. No step.
  uint32_t State() const { return StateOf(Position()); }

  // Jumps to position n (from the origin). No step.
  void MoveTo(uint32_t n) { detail::Store(position_, n); }

  // Moves to the state with the two's-complement pattern of value, by
  // storing that state's position; only for a generator counted from state
  // 0. No step. O(32).
  void SetState(int32_t value) {
    static_assert(std::is_same<Origin, detail::ZeroOrigin>::value,
                  "a position from PositionOf counts from state 0");
    MoveTo(PositionOf(static_cast<uint32_t>(value)));
  }

  // Takes one step and returns the new state: one add of 1 to the
  // position, then a table lookup. The add returns the old position, so the
  // new state is one further.
  uint32_t NextState() { return StateOf(detail::FetchAdd(position_, 1u) + 1u); }

  // Takes one step and maps it below range (see ScaleToRange).
  int32_t RandomInt(int32_t range) { return ScaleToRange(NextState(), range); }

  // Takes one step and returns it as a fraction in [0, 1 - 2^-32].
  double RandomFraction() { return ScaleToFraction(NextState()); }

  // Takes n steps at once and returns the state before them: the caller
  // owns the run Step(s), Step(Step(s)), ... of n states. n == 0 takes
  // nothing. One add of n to the position, then a table lookup.
  uint32_t ReserveRun(uint32_t n) { return StateOf(detail::FetchAdd(position_, n)); }

  // Reserves a run whose length only the work on it can tell: from a
  // snapshot p0 of the position, with s0 the state there (the state before
  // the run), steps = compute(s0); the position moves to p0 + steps
  // (wrapping) only if no other thread moved it meanwhile, else compute
  // runs again from the newer snapshot. compute must be a pure function of
  // s0, apart from writing its result into storage of the caller's: the run
  // of the successful attempt, the last one, is the committed one. Returns
  // that attempt's s0. Each attempt costs one lookup, one compute call and
  // one compare-and-swap, so a short compute keeps the window in which
  // another thread can intervene short. An attempt fails only when another
  // thread moved the position (or, where atomics are
  // load-linked/store-conditional pairs, spuriously); a local generator's
  // never does.
  template <typename Compute>
  uint32_t ReserveComputed(Compute compute) {
    uint32_t p0 = detail::Load(position_);
    for (;;) {
      const uint32_t s0 = StateOf(p0);
      const uint32_t steps = compute(s0);
      if (detail::CompareExchange(position_, p0, p0 + steps)) {
        return s0;
      }
    }
  }

  // Draws a string's length and reserves the steps for its characters in
  // one operation: from a snapshot p0 of the position, with s1 the state at
  // p0 + 1, len = length_of(s1) must be a pure function returning a count
  // >= 0; the position moves to p0 + 1 + len (wrapping, as the cycle does)
  // only if no other thread moved it meanwhile, else the length is drawn
  // again from the newer snapshot. Returns s1, the state from which the
  // caller generates its len characters; stores len. It is ReserveComputed
  // with the length draw as the run's first step.
  template <typename LengthOf>
  uint32_t ReserveLengthAndRun(LengthOf length_of, uint32_t &len) {
    return Step(ReserveComputed([&length_of, &len](uint32_t s0) {
      len = length_of(Step(s0));
      return 1u + len;
    }));
  }

 private:
  // The state at position n.
  uint32_t StateOf(uint32_t n) const { return Origin::StateAtDistance(n); }

  Cell position_;
};

// The process-wide generator: an atomic position counted from state 0.
using SharedGenerator = BasicGenerator<std::atomic<uint32_t>>;

// A caller's own generator at a position counted from state 0, such as a
// seeded rows procedure keeps: no atomic, no shared state.
using LocalGenerator = BasicGenerator<uint32_t>;

// A caller's own generator counted from a state of its own (a seed), for a
// few draws from a seed with no PositionOf: the state n steps on is
// Jump(seed, n), in O(1).
using KeyedGenerator = BasicGenerator<uint32_t, detail::StateOrigin>;

namespace detail {

// The shared generator on a cache line of its own: every draw writes its
// position, so a variable sharing its line (a dispatch pointer, a table)
// would be fetched again by each reader after each draw of another thread.
// The alignment makes the size a whole line as well, so nothing can follow
// it on the line.
struct alignas(kCacheLineBytes) GeneratorLine {
  SharedGenerator generator;
};
static_assert(sizeof(GeneratorLine) == kCacheLineBytes, "the generator fills its line");
static_assert(sizeof(SharedGenerator) == sizeof(uint32_t), "the generator is its position");

// The one shared generator: position 0 at load, one per loaded module.
// Only the operations below (and the test accessors of
// position_testing.h) reach it.
extern GeneratorLine generator_line;

}  // namespace detail

// The process-wide generator, shared by every thread of the host.
inline SharedGenerator &Shared() { return detail::generator_line.generator; }

// The address of the shared generator's cache line, for a caller that gives
// the processor a hint about that line (a prefetch) and for nothing else.
inline const void *PositionLineAddress() { return &detail::generator_line; }

// The shared generator's draws, as the exported functions make them (see
// SharedGenerator's members of the same names): out of line, so that every
// export and routine calls the one copy of each, one atomic add.
uint32_t NextState();
int32_t RandomInt(int32_t range);
double RandomFraction();

// Moves the shared generator to the state with the two's-complement
// pattern of value. No step. O(32).
void SetGeneratorState(int32_t value);

// Shared().ReserveRun(n).
uint32_t ReserveRun(uint32_t n);

// Shared().ReserveComputed(compute).
template <typename Compute>
uint32_t ReserveComputed(Compute compute) {
  return Shared().ReserveComputed(compute);
}

// Shared().ReserveLengthAndRun(length_of, len).
template <typename LengthOf>
uint32_t ReserveLengthAndRun(LengthOf length_of, uint32_t &len) {
  return Shared().ReserveLengthAndRun(length_of, len);
}

}  // namespace quarvel

#endif  // QUARVEL_RANDOM_POSITION_H
