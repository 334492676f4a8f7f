// SPDX-License-Identifier: MIT
// The generator's internals, reached through the static library.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "clock_window.h"
#include "known_answers.h"
#include "random/clock.h"
#include "random/position.h"
#include "random/position_testing.h"
#include "random/strings.h"
#include "reference.h"
#include "test_threads.h"

// For gtest's messages: a known-answer line by its name.
void PrintTo(const quarvel_ka_row &row, std::ostream *os) { *os << row.name; }

namespace {

using namespace quarvel;
using quarvel::testing::CurrentState;

// Moves the generator to state s (a bit pattern, as SetRandSeed takes it).
void Put(uint32_t s) { SetGeneratorState(static_cast<int32_t>(s)); }

// Draws a known-answer call through the generator's own functions: the
// number draws, and the string draws the modules wrap.
std::string Call(const quarvel_ka_call &c, double &number) {
  unsigned char buf[256];
  switch (c.function) {
    case QUARVEL_KA_GET_RANDOM:
      number = c.a == 0 ? RandomFraction() : RandomInt(c.a);
      return {};
    case QUARVEL_KA_RANDOM_STR:
      return std::string(reinterpret_cast<char *>(buf), DrawHighString(c.a, c.b, buf));
    default:
      return std::string(reinterpret_cast<char *>(buf), DrawLetterString(c.a, c.b, buf));
  }
}

class KnownAnswer : public ::testing::TestWithParam<quarvel_ka_row> {};

// Each line of tests/known_answers.txt: the table's results and state after
// are the reference's (the build reads the table without checking them, and
// every other layer takes them as given), the generator gives exactly those
// results, and after every call it is where the reference is.
TEST_P(KnownAnswer, ResultsAndEveryStateAreExact) {
  const quarvel_ka_row &row = GetParam();
  const uint32_t start = row.seeded ? static_cast<uint32_t>(row.seed) : 0u;
  Put(start);
  reference::Stepper ref{start};
  for (int i = 0; i < row.calls; ++i) {
    const quarvel_ka_call &c = row.call[i];
    double number = 0;
    const std::string bytes = Call(c, number);
    if (c.function == QUARVEL_KA_GET_RANDOM) {
      // exact: representable doubles
      EXPECT_EQ(ref.Get(c.a), c.number) << "the reference's call " << i;
      EXPECT_EQ(number, c.number) << "call " << i;
    } else {
      const std::string want =
          c.function == QUARVEL_KA_RANDOM_STR ? ref.Str(c.a, c.b) : ref.StrE(c.a, c.b);
      EXPECT_EQ(want, std::string(c.bytes, c.length)) << "the reference's call " << i;
      EXPECT_EQ(bytes, std::string(c.bytes, c.length)) << "call " << i;
    }
    ASSERT_EQ(CurrentState(), ref.state) << "after call " << i;
  }
  EXPECT_EQ(ref.state, row.state_after) << "the reference's state after the line";
  EXPECT_EQ(CurrentState(), row.state_after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KnownAnswer,
    ::testing::ValuesIn(quarvel_known_answers, quarvel_known_answers + QUARVEL_KA_ROWS),
    [](const auto &info) { return std::string(info.param.name); });

// Draws with no counterpart in the module's interface: RandomInt(0), which
// GetRandom turns into a fraction, and range 1 from a state other than 0.
TEST(Generator, RangeZeroAndOneStillStep) {
  Put(0u);
  EXPECT_EQ(RandomInt(0), 0);
  EXPECT_EQ(CurrentState(), Step(0u));
  Put(1u);
  EXPECT_EQ(RandomInt(1), 0);
  EXPECT_EQ(CurrentState(), Step(1u));
}

// 2^k steps keep bits 0 .. k-1 of any state and flip bit k, for every k:
// the property PositionOf relies on, and the period is then exactly 2^32
// (2^31 steps change bit 31, 2^32 restore it). The recurrence has it only
// with a multiplier 1 mod 4 and an odd increment: with 3 mod 4, two steps
// keep bit 1; with an even increment, one step keeps bit 0 of an even
// state; with an even multiplier, one step keeps bit 0 of an odd state.
TEST(Generator, FullPeriod) {
  for (uint32_t s : {0u, 1u, 12345u, 0x80000000u, 0xFFFFFFFFu}) {
    for (int k = 0; k < 32; ++k) {
      const uint32_t bit = uint32_t{1} << k;
      const uint32_t low_bits = bit | (bit - 1u);  // bits 0 .. k
      ASSERT_EQ((Jump(s, bit) ^ s) & low_bits, bit) << "2^" << k << " steps from " << s;
    }
    EXPECT_EQ(Jump(Jump(s, 0x80000000u), 0x80000000u), s) << "2^32 steps from " << s;
  }
}

TEST(Jump, MatchesPlainSteppingForEverySmallPair) {
  // From each state reached after `used` steps, a jump of `skip` equals
  // stepping `skip` times.
  for (uint32_t seed : {0u, 1u, 0xFFFFFFFFu, 0x80000000u, 0xDEADBEEFu}) {
    uint32_t at_used = seed;
    for (uint32_t used = 0; used <= 200; ++used) {
      uint32_t plain = at_used;
      for (uint32_t skip = 0; skip <= 200; ++skip) {
        ASSERT_EQ(Jump(at_used, skip), plain) << seed << " " << used << " " << skip;
        plain = Step(plain);
      }
      at_used = Step(at_used);
    }
  }
}

TEST(Jump, LargeDistancesCompose) {
  std::mt19937 rng(7);
  uint32_t plain = 99u;
  for (uint32_t i = 0; i < 3000000u; ++i) plain = Step(plain);
  EXPECT_EQ(Jump(99u, 3000000u), plain);
  for (int i = 0; i < 1000; ++i) {
    const uint32_t s = rng(), a = rng(), b = rng();
    ASSERT_EQ(Jump(Jump(s, a), b), Jump(s, a + b));  // a + b wraps at 2^32 = period
  }
}

// The byte boundaries of the lookup, the sign bit and both ends of the cycle.
const uint32_t kEdgePositions[] = {0u,       1u,        255u,        256u,        65535u,
                                   65536u,   0xFFFFFFu, 0x1000000u, 0x80000000u, 0xFFFFFFFFu};

std::vector<uint32_t> PositionsToCheck() {
  std::vector<uint32_t> all(std::begin(kEdgePositions), std::end(kEdgePositions));
  std::mt19937 rng(11);
  for (int i = 0; i < 100000; ++i) all.push_back(rng());
  return all;
}

TEST(Position, StateAtIsTheJumpFromZeroAndPositionOfInvertsIt) {
  for (uint32_t n : PositionsToCheck()) {
    ASSERT_EQ(StateAt(n), Jump(0u, n)) << n;
    ASSERT_EQ(PositionOf(StateAt(n)), n) << n;
  }
}

// Setting a value stores its two's-complement pattern (-1 is 0xFFFFFFFF,
// INT32_MIN 0x80000000) and takes no step: the next draw is the step from it.
TEST(Position, SetStateReadsBackAndTakesNoStep) {
  for (int32_t v : {0, 1, -1, INT32_MIN, INT32_MAX, 0x12345678, -559038737}) {
    SetGeneratorState(v);
    ASSERT_EQ(CurrentState(), static_cast<uint32_t>(v)) << v;
    ASSERT_EQ(NextState(), Step(static_cast<uint32_t>(v))) << v;
  }
  SetGeneratorState(0);
  EXPECT_EQ(RandomInt(100), 0);  // as after a fresh load
}

TEST(Position, DrawsCrossTheEndOfTheCycle) {
  // Position 2^32 - 1 is followed by position 0, whose state is 0.
  Put(StateAt(0xFFFFFFFFu));
  EXPECT_EQ(quarvel::testing::Position(), 0xFFFFFFFFu);
  EXPECT_EQ(NextState(), 0u);
  EXPECT_EQ(quarvel::testing::Position(), 0u);

  const uint32_t s = StateAt(0xFFFFFFFDu);
  Put(s);
  EXPECT_EQ(ReserveRun(10), s);
  EXPECT_EQ(CurrentState(), Jump(s, 10));

  Put(s);
  uint32_t len = 0;
  EXPECT_EQ(ReserveLengthAndRun([](uint32_t) { return 6u; }, len), Step(s));
  EXPECT_EQ(CurrentState(), Jump(s, 7));
}

TEST(Position, ConcurrentReservationsTileTheCycle) {
  // Every kind of reservation at once, starting just before the end of the
  // cycle: the positions handed out must cover each step after the start
  // exactly once, and each length must be the one its own state gives.
  constexpr int kThreads = 8;
  constexpr int kRounds = 4000;
  constexpr uint32_t kStart = 0xFFFF0000u;
  auto length_of = [](uint32_t s1) { return s1 % 9u; };
  Put(StateAt(kStart));

  struct Run {
    uint32_t first;  // position of the first owned state, relative to kStart
    uint32_t count;
  };
  std::vector<std::vector<Run>> runs(kThreads);
  std::vector<int> bad_lengths(kThreads, 0);
  RunThreads(kThreads, [&](int t) {
    for (int i = 0; i < kRounds; ++i) {
      const uint32_t s = NextState();
      runs[t].push_back({PositionOf(s) - kStart, 1u});
      uint32_t len = 0;
      const uint32_t s1 = ReserveLengthAndRun(length_of, len);
      if (len != length_of(s1)) ++bad_lengths[t];
      runs[t].push_back({PositionOf(s1) - kStart, 1u + len});
      const uint32_t n = static_cast<uint32_t>(i % 7);
      runs[t].push_back({PositionOf(ReserveRun(n)) - kStart + 1u, n});
    }
  });

  std::vector<Run> all;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(bad_lengths[t], 0) << t;
    for (const Run &r : runs[t]) {
      if (r.count != 0) all.push_back(r);
    }
  }
  std::sort(all.begin(), all.end(), [](const Run &a, const Run &b) { return a.first < b.first; });
  uint32_t next = 1;
  for (const Run &r : all) {
    ASSERT_EQ(r.first, next) << "a step lost or handed out twice";
    next += r.count;
  }
  EXPECT_EQ(quarvel::testing::Position() - kStart, next - 1u);
  EXPECT_LT(quarvel::testing::Position(), kStart) << "the run should have wrapped";
}

TEST(Reserve, RunTakesExactlyItsStepsAndReturnsItsStart) {
  Put(777u);
  EXPECT_EQ(ReserveRun(0), 777u);
  EXPECT_EQ(CurrentState(), 777u);
  EXPECT_EQ(ReserveRun(10), 777u);
  EXPECT_EQ(CurrentState(), Jump(777u, 10));
}

TEST(Reserve, LengthAndRunStartsAfterTheLengthDraw) {
  Put(5u);
  uint32_t seen = 0;
  uint32_t len = 0;
  const uint32_t start = ReserveLengthAndRun(
      [&seen](uint32_t s1) {
        seen = s1;
        return 7u;
      },
      len);
  EXPECT_EQ(seen, Step(5u));
  EXPECT_EQ(start, Step(5u));
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(CurrentState(), Jump(5u, 8u));
}

class Clock : public ::testing::TestWithParam<quarvel_ka_clock> {};

TEST_P(Clock, SeedIsMillisecondsSinceMidnight) {
  const quarvel_ka_clock &c = GetParam();
  EXPECT_EQ(ClockSeed(c.hour, c.minute, c.second, c.millisecond), c.seed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Clock,
    ::testing::ValuesIn(quarvel_known_clock, quarvel_known_clock + QUARVEL_KA_CLOCK_ROWS),
    [](const auto &info) {
      const quarvel_ka_clock &c = info.param;
      return "At" + std::to_string(c.hour) + "h" + std::to_string(c.minute) + "m" +
             std::to_string(c.second) + "s" + std::to_string(c.millisecond) + "ms";
    });

// How far the local time of day is from UTC now, in minutes (0 to 1439).
int LocalMinutesPastUtc() {
  int utc_minute = 0;  // of the day
  int local_minute = 0;
#if defined(_WIN32)
  SYSTEMTIME utc, local;
  GetSystemTime(&utc);
  GetLocalTime(&local);
  utc_minute = utc.wHour * 60 + utc.wMinute;
  local_minute = local.wHour * 60 + local.wMinute;
#else
  const time_t now = time(nullptr);
  struct tm utc {}, local {};
  gmtime_r(&now, &utc);
  localtime_r(&now, &local);
  utc_minute = utc.tm_hour * 60 + utc.tm_min;
  local_minute = local.tm_hour * 60 + local.tm_min;
#endif
  return (local_minute - utc_minute + 24 * 60) % (24 * 60);
}

// The state becomes the UTC time of day itself, read between two clock
// readings around the call: no step is taken after the seeding. The test
// runs in a time zone far from UTC (tests/CMakeLists.txt sets TZ), where a
// clock read in local time would fall outside the window.
TEST(Clock, SeedFromClockSetsTheUtcTimeOfDayAndTakesNoStep) {
  ASSERT_NE(LocalMinutesPastUtc(), 0)
      << "the local time zone is UTC here, so a clock read in local time would pass: "
         "run with TZ=IST-5:30 (as ctest does)";
  Put(0xFFFFFFFFu);
  const uint32_t before = qref_day_ms_now();
  SeedFromClock();
  const uint32_t after = qref_day_ms_now();
  const uint32_t state = CurrentState();
  EXPECT_TRUE(qref_in_clock_window(before, after, state))
      << state << " not in [" << before << ", " << after << "] ms";
}

}  // namespace
