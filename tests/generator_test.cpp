// The generator's internals, reached through the static library.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "random/generator.h"

namespace {

using namespace quarvel;

uint32_t State() { return GeneratorState.load(); }
void Put(uint32_t s) { GeneratorState.store(s); }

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
  EXPECT_EQ(State(), c.after);
}

INSTANTIATE_TEST_SUITE_P(KnownAnswers, Draw, ::testing::ValuesIn(kDraws),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Generator, FiveDrawsFromZero) {
  Put(0);
  std::vector<int32_t> got;
  for (int i = 0; i < 5; ++i) got.push_back(RandomInt(100));
  EXPECT_EQ(got, (std::vector<int32_t>{0, 3, 86, 20, 27}));
  EXPECT_EQ(State(), 0x45DE2B0Du);
}

TEST(Generator, SettingAValueTakesTheTwosComplementPatternAndNoStep) {
  SetGeneratorState(-1);
  EXPECT_EQ(State(), 0xFFFFFFFFu);
  SetGeneratorState(INT32_MIN);
  EXPECT_EQ(State(), 0x80000000u);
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

TEST(Reserve, RunTakesExactlyItsStepsAndReturnsItsStart) {
  Put(777u);
  EXPECT_EQ(ReserveRun(0), 777u);
  EXPECT_EQ(State(), 777u);
  EXPECT_EQ(ReserveRun(10), 777u);
  EXPECT_EQ(State(), Jump(777u, 10));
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
  EXPECT_EQ(State(), Jump(5u, 8u));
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
  EXPECT_LT(State(), 86400000u);
}

}  // namespace
