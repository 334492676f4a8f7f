// SPDX-License-Identifier: MIT
// Reads the UTC time of day for SeedFromClock. Only hour, minute, second
// and millisecond count: the date and the local time zone play no part.
#include "random/clock.h"
#include "random/position.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <time.h>
#endif

namespace quarvel {

void SeedFromClock() {
#if defined(_WIN32)
  SYSTEMTIME now;
  GetSystemTime(&now);
  const uint32_t seed = ClockSeed(now.wHour, now.wMinute, now.wSecond,
                                  now.wMilliseconds);
#else
  // CLOCK_REALTIME counts UTC seconds without leap seconds, so the seconds
  // within the day split into the fields directly.
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long day_second = ((now.tv_sec % 86400) + 86400) % 86400;
  const uint32_t seconds = static_cast<uint32_t>(day_second);
  const uint32_t seed =
      ClockSeed(seconds / 3600u, seconds / 60u % 60u, seconds % 60u,
                static_cast<uint32_t>(now.tv_nsec / 1000000));
#endif
  // At most 86,399,999: the same value as a signed state.
  SetGeneratorState(static_cast<int32_t>(seed));
}

}  // namespace quarvel
