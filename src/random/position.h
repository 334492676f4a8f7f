// The process-wide generator's shared position and the draws that move it.
// All of the module's randomness comes from here.
//
// The shared variable holds the generator's position n on its one cycle of
// 2^32 states, not the state itself: the state there is StateAt(n), and
// position 0 is state 0. Steps then add to the position, which the hardware
// does in one read-modify-write, while the state is a table lookup away.
//
// Thread safety: the position is shared by every thread of the host. Each
// draw is one atomic read-modify-write of it, so concurrent callers never
// lose a step and never receive the same one. NextState (each
// GetRandom-style draw) and ReserveRun are one atomic add: a single locked
// instruction on x86, which never retries however many threads draw at
// once; targets that build atomics from load-linked/store-conditional pairs
// repeat the pair when another core wrote the line in between.
// ReserveLengthAndRun and ReserveComputed, whose step count depends on the
// state they read, are a compare-and-swap that retries when another thread
// moved the position meanwhile. No operation takes a lock, blocks,
// allocates or makes a system call.
#ifndef QUARVEL_RANDOM_POSITION_H
#define QUARVEL_RANDOM_POSITION_H

#include <atomic>
#include <cstddef>
#include <cstdint>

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

namespace detail {

// The position on a cache line of its own: every draw writes it, so a
// variable sharing its line (a dispatch pointer, a table) would be fetched
// again by each reader after each draw of another thread. The alignment
// makes the size a whole line as well, so nothing can follow it on the line.
struct alignas(kCacheLineBytes) PositionLine {
  std::atomic<uint32_t> value;
};
static_assert(sizeof(PositionLine) == kCacheLineBytes, "the position fills its line");

// The generator's position: 0 at load, one per loaded module. Only the
// operations below (and the test accessor of position_testing.h) reach it.
// Relaxed ordering is enough: every operation is a single read-modify-write
// or store of this one variable, and atomicity alone guarantees that each
// step is taken exactly once.
extern PositionLine position_line;

inline std::atomic<uint32_t> &SharedPosition() { return position_line.value; }

}  // namespace detail

// The address of the position's cache line, for a caller that gives the
// processor a hint about that line (a prefetch) and for nothing else: the
// position is read and written only through the operations below.
inline const void *PositionLineAddress() { return &detail::position_line; }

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

// The state n steps after s, Jump(s, n), in O(1) from the same tables:
// the maps of n's two low bytes and of its two high bytes, each pair
// composed, applied to s in turn. For a caller that starts from a state it
// was given (a seed) rather than from a position, so that it needs no
// PositionOf. Any s and n are allowed.
inline uint32_t StateAfter(uint32_t s, uint32_t n) {
  const Affine low = Compose(kPositionTables.at[0][n & 0xFFu],
                             kPositionTables.at[1][(n >> 8) & 0xFFu]);
  const Affine high = Compose(kPositionTables.at[2][(n >> 16) & 0xFFu],
                              kPositionTables.at[3][n >> 24]);
  return high.mult * (low.mult * s + low.plus) + high.plus;
}

// Takes one step and returns the new state: one atomic add of 1 to the
// position, then a table lookup.
uint32_t NextState();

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

// Reserves a run whose length only the work on it can tell: from a snapshot
// p0 of the position, with s0 = StateAt(p0) (the state before the run),
// steps = compute(s0); the position moves to p0 + steps (wrapping) only if no
// other thread moved it meanwhile, else compute runs again from the newer
// snapshot. compute must be a pure function of s0, apart from writing its
// result into storage of the caller's: the run of the successful attempt,
// the last one, is the committed one. Returns that attempt's s0. Each
// attempt costs one lookup, one compute call and one compare-and-swap, so a
// short compute keeps the window in which another thread can intervene
// short. An attempt fails only when another thread moved the position (or,
// where atomics are load-linked/store-conditional pairs, spuriously).
template <typename Compute>
uint32_t ReserveComputed(Compute compute) {
  std::atomic<uint32_t> &position = detail::SharedPosition();
  uint32_t p0 = position.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t s0 = StateAt(p0);
    const uint32_t steps = compute(s0);
    if (position.compare_exchange_weak(p0, p0 + steps, std::memory_order_relaxed)) {
      return s0;
    }
  }
}

// Draws a string's length and reserves the steps for its characters in one
// atomic operation: from a snapshot p0 of the position, with s1 =
// StateAt(p0 + 1), len = length_of(s1) must be a pure function returning a
// count >= 0; the position moves to p0 + 1 + len (wrapping, as the cycle
// does) only if no other thread moved it meanwhile, else the length is drawn
// again from the newer snapshot. Returns s1, the state from which the caller
// generates its len characters; stores len. Each attempt costs one lookup,
// one length_of call and one compare-and-swap: it is ReserveComputed with
// the length draw as the run's first step.
template <typename LengthOf>
uint32_t ReserveLengthAndRun(LengthOf length_of, uint32_t &len) {
  return Step(ReserveComputed([&length_of, &len](uint32_t s0) {
    len = length_of(Step(s0));
    return 1u + len;
  }));
}

}  // namespace quarvel

#endif  // QUARVEL_RANDOM_POSITION_H
