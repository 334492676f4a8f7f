// SPDX-License-Identifier: MIT
// The five exported functions: the boundary between the host and the
// generator. Each reads its argument cells once, draws through the generator
// and writes nothing but its result (and, for the strings, the len + 1 bytes
// of the host's buffer). Nothing here allocates, locks or calls the host.
#include "quarvel.h"

#include "random/clock.h"
#include "random/position.h"
#include "random/strings.h"

extern "C" {

double QUARVEL_CALL GetRandom(const int32_t *range) {
  const int32_t r = *range;
  if (r == 0) {
    return quarvel::RandomFraction();
  }
  return static_cast<double>(quarvel::RandomInt(r));
}

int32_t QUARVEL_CALL SetRandSeed(const int32_t *seed) {
  const int32_t value = *seed;
  quarvel::SetGeneratorState(value);
  return value;
}

int32_t QUARVEL_CALL InitRandom(void) {
  quarvel::SeedFromClock();
  return 0;
}

// One atomic reservation covers the length draw and every character, so a
// string's steps are contiguous in the sequence even under contention.
char *QUARVEL_CALL RandomStr(const int32_t *min_length, const int32_t *max_length,
                             char *out) {
  const uint32_t len = quarvel::DrawHighString(
      *min_length, *max_length, reinterpret_cast<unsigned char *>(out));
  out[len] = '\0';
  return out;
}

// As RandomStr for a string of up to 16 letters, which is drawn whole with
// its discards and committed in one compare-and-swap; a longer one makes up
// its discarded draws by further reservations (see DrawLetterString).
char *QUARVEL_CALL RandomStrE(const int32_t *min_length, const int32_t *max_length,
                              char *out) {
  const uint32_t len = quarvel::DrawLetterString(
      *min_length, *max_length, reinterpret_cast<unsigned char *>(out));
  out[len] = '\0';
  return out;
}

}  // extern "C"
