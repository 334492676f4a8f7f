// SPDX-License-Identifier: MIT
// Seeding from the wall clock: the state InitRandom moves the generator to.
#ifndef QUARVEL_RANDOM_CLOCK_H
#define QUARVEL_RANDOM_CLOCK_H

#include <cstdint>

namespace quarvel {

// The seed for a UTC time of day: milliseconds since midnight. Fields are
// expected in hour 0-23, minute 0-59, second 0-59, millisecond 0-999.
constexpr uint32_t ClockSeed(uint32_t hour, uint32_t minute, uint32_t second,
                             uint32_t millisecond) {
  return ((hour * 60u + minute) * 60u + second) * 1000u + millisecond;
}

// Moves the generator to the state ClockSeed gives for the system's UTC wall
// clock, as SetGeneratorState does. No step. One call to the system clock.
void SeedFromClock();

}  // namespace quarvel

#endif  // QUARVEL_RANDOM_CLOCK_H
