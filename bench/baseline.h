// SPDX-License-Identifier: MIT
// The baselines the module is measured against besides its own build
// without run-time dispatch (the "baseline" module of quarvel_bench), with
// the exported functions' C signatures so that a benchmark calls all of
// them the same way:
//
//   Plain:  one shared state read and written with no synchronisation, one
//           step at a time (fast, and wrong under threads);
//   Locked: the plain step inside a mutex;
//   Floor:  one locked add of a shared counter per draw: the cost of the
//           cheapest read-modify-write any thread-safe draw must make (its
//           values are not the sequence's);
//   Cas:    every step a compare-and-swap on the shared state, the obvious
//           thread-safe string loop.
//
// Each family has a state of its own. Strings use the module's length rule
// (StringLength), so every family draws the same lengths.
#ifndef QUARVEL_BENCH_BASELINE_H
#define QUARVEL_BENCH_BASELINE_H

#include <cstdint>

namespace bench_baseline {

void Seed(uint32_t state);  // every family's state

double PlainGetRandom(const int32_t *range);
double LockedGetRandom(const int32_t *range);
double FloorGetRandom(const int32_t *range);

char *PlainRandomStr(const int32_t *min_length, const int32_t *max_length, char *out);
char *CasRandomStr(const int32_t *min_length, const int32_t *max_length, char *out);
char *PlainRandomStrE(const int32_t *min_length, const int32_t *max_length, char *out);
char *CasRandomStrE(const int32_t *min_length, const int32_t *max_length, char *out);

}  // namespace bench_baseline

#endif  // QUARVEL_BENCH_BASELINE_H
