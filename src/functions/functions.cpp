// The five exported functions: the boundary between the host and the
// generator. Each reads its argument cells once, draws through the generator
// and writes nothing but its result (and, for the strings, the len + 1 bytes
// of the host's buffer). Nothing here allocates, locks or calls the host.
#include "quarvel.h"

#include "random/fill.h"
#include "random/generator.h"

namespace {

using quarvel::ScaleToRange;

// The length a string call produces from its length draw s1. For
// 0 <= min <= max this is exactly RandomInt(max - min) + min in wrapping
// 32-bit arithmetic. A call with max < min, or whose drawn length is
// negative (min < 0), gives the empty string: the host supplied no buffer
// size for such a call, so only the terminating zero byte is written.
uint32_t StringLength(uint32_t s1, int32_t min, int32_t max) {
  if (max < min) {
    return 0;
  }
  const uint32_t span = static_cast<uint32_t>(max) - static_cast<uint32_t>(min);
  const int32_t len = static_cast<int32_t>(
      static_cast<uint32_t>(ScaleToRange(s1, static_cast<int32_t>(span))) +
      static_cast<uint32_t>(min));
  return len < 0 ? 0u : static_cast<uint32_t>(len);
}

uint32_t ReserveString(const int32_t *min_length, const int32_t *max_length,
                       uint32_t &len) {
  const int32_t min = *min_length;
  const int32_t max = *max_length;
  return quarvel::ReserveLengthAndRun(
      [min, max](uint32_t s1) { return StringLength(s1, min, max); }, len);
}

}  // namespace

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
  uint32_t len = 0;
  const uint32_t s = ReserveString(min_length, max_length, len);
  quarvel::FillHighBytes(s, reinterpret_cast<unsigned char *>(out), len);
  out[len] = '\0';
  return out;
}

// Reserves 1 + len steps, keeps the letters among them, then reserves
// exactly as many further steps as draws were discarded, until every
// position holds a letter. On one thread this takes exactly the draws of the
// one-at-a-time loop; under contention each reservation is a short
// compare-and-swap, so the call always progresses.
char *QUARVEL_CALL RandomStrE(const int32_t *min_length, const int32_t *max_length,
                              char *out) {
  uint32_t len = 0;
  uint32_t s = ReserveString(min_length, max_length, len);
  auto *bytes = reinterpret_cast<unsigned char *>(out);
  uint32_t filled = 0;
  while (filled < len) {
    filled += quarvel::FillLetters(s, bytes + filled, len - filled);
    if (filled < len) {
      s = quarvel::ReserveRun(len - filled);
    }
  }
  out[len] = '\0';
  return out;
}

}  // extern "C"
