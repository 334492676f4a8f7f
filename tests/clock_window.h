// SPDX-License-Identifier: MIT
/* InitRandom's clock as the tests judge it: the UTC time of day read the
 * way the module reads it, and the window that a seed from InitRandom must
 * lie in. A caller reads the clock just before and just after the seeding;
 * the seed is a millisecond of the day between the two readings, and a
 * window that starts before midnight and ends after it wraps. Plain C99
 * (static inline), for the C and C++ tests and hosts alike. */
#ifndef QUARVEL_TESTS_CLOCK_WINDOW_H
#define QUARVEL_TESTS_CLOCK_WINDOW_H

#include <stdint.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <time.h>
#endif

/* Milliseconds in a day: every seed from the clock is below this. */
#define QREF_DAY_MS 86400000u

/* Milliseconds since UTC midnight now, from the clock InitRandom reads:
 * GetSystemTime on Windows, the real-time clock elsewhere. */
static inline uint32_t qref_day_ms_now(void) {
#if defined(_WIN32)
  SYSTEMTIME t;
  GetSystemTime(&t);
  return ((t.wHour * 60u + t.wMinute) * 60u + t.wSecond) * 1000u + t.wMilliseconds;
#else
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return (uint32_t)((now.tv_sec % 86400) * 1000 + now.tv_nsec / 1000000);
#endif
}

/* Whether seed is a millisecond of the day from before to after, both
 * ends included, both read with qref_day_ms_now around the seeding. When
 * after is below before, midnight fell in between and the window wraps. */
static inline int qref_in_clock_window(uint32_t before, uint32_t after, uint32_t seed) {
  if (seed >= QREF_DAY_MS) return 0;
  return before <= after ? (seed >= before && seed <= after) : (seed >= before || seed <= after);
}

#endif /* QUARVEL_TESTS_CLOCK_WINDOW_H */
