// SPDX-License-Identifier: MIT
// Kept in a translation unit of its own so that the benchmark cannot inline
// these calls any more than it can inline the module's.
#include "baseline.h"

#include <pthread.h>

#include <atomic>

#include "random/fill.h"
#include "random/position.h"
#include "random/strings.h"

namespace bench_baseline {

namespace {

using quarvel::kGapFirst;
using quarvel::kGapLast;
using quarvel::kHighBase;
using quarvel::kHighRange;
using quarvel::kLetterBase;
using quarvel::kLetterRange;
using quarvel::ScaleToRange;
using quarvel::Step;
using quarvel::StringLength;

// Plain and Locked read and write this with separate relaxed operations:
// the machine code of an unsynchronised variable, without a data race in
// the language.
std::atomic<uint32_t> plain_state{0};
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<uint32_t> cas_state{0};
std::atomic<uint32_t> floor_counter{0};

double Draw(uint32_t s, int32_t range) {
  if (range == 0) return quarvel::ScaleToFraction(s);
  return static_cast<double>(ScaleToRange(s, range));
}

// One step of cas_state by compare-and-swap; returns the new state.
uint32_t CasStep() {
  uint32_t s = cas_state.load(std::memory_order_relaxed);
  while (!cas_state.compare_exchange_weak(s, Step(s), std::memory_order_relaxed)) {
  }
  return Step(s);
}

// One character from a new state: a byte of RandomStr, or a letter draw of
// RandomStrE, which InGap may discard.
char High(uint32_t s) { return static_cast<char>(kHighBase + ScaleToRange(s, kHighRange)); }
uint32_t LetterDraw(uint32_t s) {
  return kLetterBase + static_cast<uint32_t>(ScaleToRange(s, kLetterRange));
}
constexpr bool InGap(uint32_t c) { return c >= kGapFirst && c <= kGapLast; }

}  // namespace

void Seed(uint32_t state) {
  plain_state.store(state);
  cas_state.store(state);
}

double PlainGetRandom(const int32_t *range) {
  const uint32_t s = Step(plain_state.load(std::memory_order_relaxed));
  plain_state.store(s, std::memory_order_relaxed);
  return Draw(s, *range);
}

double LockedGetRandom(const int32_t *range) {
  pthread_mutex_lock(&lock);
  const uint32_t s = Step(plain_state.load(std::memory_order_relaxed));
  plain_state.store(s, std::memory_order_relaxed);
  pthread_mutex_unlock(&lock);
  return Draw(s, *range);
}

double FloorGetRandom(const int32_t *range) {
  return Draw(floor_counter.fetch_add(1u, std::memory_order_relaxed) + 1u, *range);
}

// The state stays in a register for the whole string, as a compiler keeps
// it when the loop is written with a local copy.
char *PlainRandomStr(const int32_t *min_length, const int32_t *max_length, char *out) {
  uint32_t s = Step(plain_state.load(std::memory_order_relaxed));
  const uint32_t len = StringLength(s, *min_length, *max_length);
  for (uint32_t i = 0; i < len; ++i) {
    s = Step(s);
    out[i] = High(s);
  }
  out[len] = '\0';
  plain_state.store(s, std::memory_order_relaxed);
  return out;
}

char *PlainRandomStrE(const int32_t *min_length, const int32_t *max_length, char *out) {
  uint32_t s = Step(plain_state.load(std::memory_order_relaxed));
  const uint32_t len = StringLength(s, *min_length, *max_length);
  for (uint32_t i = 0; i < len; ++i) {
    uint32_t c;
    do {
      s = Step(s);
      c = LetterDraw(s);
    } while (InGap(c));
    out[i] = static_cast<char>(c);
  }
  out[len] = '\0';
  plain_state.store(s, std::memory_order_relaxed);
  return out;
}

char *CasRandomStr(const int32_t *min_length, const int32_t *max_length, char *out) {
  const uint32_t len = StringLength(CasStep(), *min_length, *max_length);
  for (uint32_t i = 0; i < len; ++i) {
    out[i] = High(CasStep());
  }
  out[len] = '\0';
  return out;
}

char *CasRandomStrE(const int32_t *min_length, const int32_t *max_length, char *out) {
  const uint32_t len = StringLength(CasStep(), *min_length, *max_length);
  for (uint32_t i = 0; i < len; ++i) {
    uint32_t c;
    do {
      c = LetterDraw(CasStep());
    } while (InGap(c));
    out[i] = static_cast<char>(c);
  }
  out[len] = '\0';
  return out;
}

}  // namespace bench_baseline
