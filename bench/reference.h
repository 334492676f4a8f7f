// The implementations the module is measured against, with the exported
// functions' C signatures so that a benchmark calls both the same way:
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
#ifndef QUARVEL_BENCH_REFERENCE_H
#define QUARVEL_BENCH_REFERENCE_H

#include <cstdint>

namespace bench_reference {

void Seed(uint32_t state);  // every family's state

double PlainGetRandom(const int32_t *range);
double LockedGetRandom(const int32_t *range);
double FloorGetRandom(const int32_t *range);

char *PlainRandomStr(const int32_t *min_length, const int32_t *max_length, char *out);
char *CasRandomStr(const int32_t *min_length, const int32_t *max_length, char *out);
char *PlainRandomStrE(const int32_t *min_length, const int32_t *max_length, char *out);
char *CasRandomStrE(const int32_t *min_length, const int32_t *max_length, char *out);

}  // namespace bench_reference

#endif  // QUARVEL_BENCH_REFERENCE_H
