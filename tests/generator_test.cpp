// The generator's internals, reached through the static library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "random/generator.h"

namespace {

using namespace quarvel;

// Moves the generator to state s (a bit pattern, as SetRandSeed takes it).
void Put(uint32_t s) { SetGeneratorState(static_cast<int32_t>(s)); }

// One draw from a given state: what it returns and where it leaves the state.
struct DrawCase {
  const char *name;
  uint32_t before;
  bool fraction;  // RandomFraction, else RandomInt(range)
  int32_t range;
  double result;
  uint32_t after;
};

const DrawCase kDraws[] = {
    {"FirstFraction", 0u, true, 0, 2.3283064365386963e-10, 1u},
    {"FirstOf100", 0u, false, 100, 0, 1u},
    {"SecondOf100", 1u, false, 100, 3, 134775814u},
    {"FractionFromAllOnes", 0xFFFFFFFFu, true, 0, 0.9686200609430671, 0xF7F77BFCu},
    {"NegativeOneFromTop", 0x80000000u, false, -1, -2147483648.0, 0x80000001u},
    {"RangeZeroStillSteps", 0u, false, 0, 0, 1u},
    {"RangeOneStillSteps", 1u, false, 1, 0, 134775814u},
    // range -1 gives s - 1, read as signed.
    {"NegativeOneSmall", 0xFFFFFFFFu, false, -1, static_cast<int32_t>(0xF7F77BFBu), 0xF7F77BFCu},
};

void PrintTo(const DrawCase &c, std::ostream *os) { *os << c.name; }

class Draw : public ::testing::TestWithParam<DrawCase> {};

TEST_P(Draw, ResultAndStateAreExact) {
  const DrawCase &c = GetParam();
  Put(c.before);
  const double got = c.fraction ? RandomFraction() : RandomInt(c.range);
  EXPECT_EQ(got, c.result);  // exact: every value is a representable double
  EXPECT_EQ(CurrentState(), c.after);
}

INSTANTIATE_TEST_SUITE_P(KnownAnswers, Draw, ::testing::ValuesIn(kDraws),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Generator, FiveDrawsFromZero) {
  SetGeneratorState(0);
  std::vector<int32_t> got;
  for (int i = 0; i < 5; ++i) got.push_back(RandomInt(100));
  EXPECT_EQ(got, (std::vector<int32_t>{0, 3, 86, 20, 27}));
  EXPECT_EQ(CurrentState(), 0x45DE2B0Du);
}

TEST(Generator, SettingAValueTakesTheTwosComplementPatternAndNoStep) {
  SetGeneratorState(-1);
  EXPECT_EQ(CurrentState(), 0xFFFFFFFFu);
  SetGeneratorState(INT32_MIN);
  EXPECT_EQ(CurrentState(), 0x80000000u);
  SetGeneratorState(0);
  EXPECT_EQ(RandomInt(100), 0);
}

TEST(Generator, FullPeriod) {
  // Multiplier 1 mod 4 and odd increment: 2^32 steps return to the start and
  // no shorter power of two does.
  EXPECT_EQ(Jump(Jump(12345u, 0x80000000u), 0x80000000u), 12345u);
  EXPECT_NE(Jump(12345u, 0x80000000u), 12345u);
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

TEST(Position, SetStateReadsBackAndTakesNoStep) {
  for (int32_t v : {0, 1, -1, INT32_MIN, INT32_MAX, 0x12345678, -559038737}) {
    SetGeneratorState(v);
    ASSERT_EQ(CurrentState(), static_cast<uint32_t>(v)) << v;
    ASSERT_EQ(AdvanceSeed(), Step(static_cast<uint32_t>(v))) << v;
  }
}

TEST(Position, DrawsCrossTheEndOfTheCycle) {
  // Position 2^32 - 1 is followed by position 0, whose state is 0.
  Put(StateAt(0xFFFFFFFFu));
  EXPECT_EQ(GeneratorPosition.load(), 0xFFFFFFFFu);
  EXPECT_EQ(AdvanceSeed(), 0u);
  EXPECT_EQ(GeneratorPosition.load(), 0u);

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
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const uint32_t s = AdvanceSeed();
        runs[t].push_back({PositionOf(s) - kStart, 1u});
        uint32_t len = 0;
        const uint32_t s1 = ReserveLengthAndRun(length_of, len);
        if (len != length_of(s1)) ++bad_lengths[t];
        runs[t].push_back({PositionOf(s1) - kStart, 1u + len});
        const uint32_t n = static_cast<uint32_t>(i % 7);
        runs[t].push_back({PositionOf(ReserveRun(n)) - kStart + 1u, n});
      }
    });
  }
  for (auto &th : threads) th.join();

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
  EXPECT_EQ(GeneratorPosition.load() - kStart, next - 1u);
  EXPECT_LT(GeneratorPosition.load(), kStart) << "the run should have wrapped";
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

struct ClockCase {
  uint32_t h, m, s, ms, seed;
};

void PrintTo(const ClockCase &c, std::ostream *os) {
  *os << c.h << ":" << c.m << ":" << c.s << "." << c.ms;
}

class Clock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(Clock, SeedIsMillisecondsSinceMidnight) {
  const ClockCase &c = GetParam();
  EXPECT_EQ(ClockSeed(c.h, c.m, c.s, c.ms), c.seed);
}

INSTANTIATE_TEST_SUITE_P(FixedTimes, Clock,
                         ::testing::Values(ClockCase{0, 0, 0, 0, 0u},
                                           ClockCase{13, 45, 30, 250, 49530250u},
                                           ClockCase{23, 59, 59, 999, 86399999u}));

TEST(Clock, SeedFromClockTakesNoStepAndStaysInTheDay) {
  Put(0xFFFFFFFFu);
  SeedFromClock();
  EXPECT_LT(CurrentState(), 86400000u);
}

}  // namespace
