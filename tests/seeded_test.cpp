// SPDX-License-Identifier: MIT
// The draws that start from a seed of the caller's instead of the shared
// generator: a KeyedGenerator's jump, the keyed values of NumberAt (the table
// tests/keyed_values.txt, which the SQL tests read too) and the skipping of
// rows, all against tests/reference.h's stepper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "keyed_values.h"
#include "random/fill.h"
#include "random/position.h"
#include "random/position_testing.h"
#include "random/rows.h"
#include "random/rows_testing.h"
#include "random/step.h"
#include "random/strings.h"
#include "reference.h"
#include "table_lines.h"

namespace {

using namespace quarvel;

TEST(KeyedGenerator, StateIsTheJumpForEveryByteOfTheDistance) {
  std::mt19937 rng(20261219);
  std::vector<uint32_t> distances = {0u,          1u,          255u,        256u,
                                     0xFFFFu,     0x10000u,    0xFFFFFFu,   0x1000000u,
                                     0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (int i = 0; i < 2000; ++i) distances.push_back(rng());
  const uint32_t states[] = {0u, 1u, 12345u, 0x80000000u, 0xFFFFFFFFu,
                             static_cast<uint32_t>(rng())};
  for (const uint32_t s : states) {
    for (const uint32_t n : distances) {
      ASSERT_EQ(KeyedGenerator(s, n).State(), Jump(s, n)) << "from " << s << ", " << n << " steps";
    }
  }
}

// --- a caller's own generator --------------------------------------------------

// Every draw of a generator that is not the shared one, against the
// reference stepped from the same state: a LocalGenerator moved to a seed's
// position (as a seeded rows procedure keeps one) and a KeyedGenerator
// counted from the seed itself (as GetRandomAt draws), from seeds whose
// draws cross the end of the cycle. Each generator ends where the
// reference is, and the shared generator is not touched.
template <typename Generator>
void ExpectDrawsOfTheReference(Generator &g, uint32_t seed, const std::string &what) {
  reference::Stepper ref{seed};
  auto skip = [&ref](uint32_t n) {
    for (; n != 0; --n) ref.Next();
  };
  ASSERT_EQ(g.State(), seed) << what;
  EXPECT_EQ(g.NextState(), ref.Next()) << what;
  EXPECT_EQ(g.RandomInt(1000), ref.Int(1000)) << what;
  EXPECT_EQ(g.RandomFraction(), ref.Fraction()) << what;
  EXPECT_EQ(g.ReserveRun(0), ref.state) << what << ": an empty run";
  EXPECT_EQ(g.ReserveRun(5), ref.state) << what << ": a run of 5";
  skip(5);
  uint32_t len = 0;
  const uint32_t s1 = g.ReserveLengthAndRun([](uint32_t s) { return s % 9u; }, len);
  EXPECT_EQ(s1, ref.Next()) << what << ": the length draw";
  EXPECT_EQ(len, s1 % 9u) << what;
  skip(len);
  EXPECT_EQ(g.ReserveComputed([](uint32_t s) { return 2u + (s & 3u); }), ref.state) << what;
  skip(2u + (ref.state & 3u));
  EXPECT_EQ(g.State(), ref.state) << what << ": where the draws leave it";
  EXPECT_EQ(g.NextState(), ref.Next()) << what << ": the draw after them";
}

TEST(LocalGenerator, DrawsWhatTheReferenceDrawsFromTheSameState) {
  quarvel::testing::SetPosition(0x5EEDu);
  for (const uint32_t seed : {0u, 42u, StateAt(0xFFFFFFFEu), StateAt(0xFFFFFFF8u)}) {
    LocalGenerator local(PositionOf(seed));
    ExpectDrawsOfTheReference(local, seed, "local from " + std::to_string(seed));
    KeyedGenerator keyed(seed, 0u);
    ExpectDrawsOfTheReference(keyed, seed, "keyed from " + std::to_string(seed));
  }
  LocalGenerator set;
  set.SetState(-1);
  EXPECT_EQ(set.State(), 0xFFFFFFFFu) << "SetState takes the two's-complement pattern";
  EXPECT_EQ(quarvel::testing::Position(), 0x5EEDu) << "a local draw moved the shared generator";
}

// --- keyed values ------------------------------------------------------------

struct KeyedLine {
  int line = 0;
  std::string name;
  int32_t seed = 0;
  int64_t n = 0;
  int32_t range = 0;
  double value = 0;
};

// The table's lines; a malformed one fails the test with its line number.
std::vector<KeyedLine> ReadKeyedValues() {
  std::vector<KeyedLine> lines;
  for (const quarvel_tests::TableLine &table_line : quarvel_tests::TableLines(kKeyedValuesText)) {
    const std::vector<std::string> &fields = table_line.fields;
    const int number = table_line.number;
    const std::string &raw = table_line.text;
    KeyedLine k;
    k.line = number;
    try {
      if (fields.size() != 5) throw std::invalid_argument("fields");
      k.name = fields[0];
      k.seed = static_cast<int32_t>(std::stol(fields[1]));
      k.n = std::stoll(fields[2]);
      k.range = static_cast<int32_t>(std::stol(fields[3]));
      const std::string &v = fields[4];
      const size_t slash = v.find("/2^32");
      if (slash != std::string::npos) {
        if (k.range != 0 || slash + 5 != v.size()) throw std::invalid_argument("fraction");
        k.value = static_cast<double>(std::stoul(v.substr(0, slash))) * 0x1p-32;
      } else {
        k.value = static_cast<double>(std::stol(v));
      }
    } catch (const std::exception &) {
      ADD_FAILURE() << "keyed_values.txt:" << number << ": malformed line: " << raw;
      continue;
    }
    lines.push_back(k);
  }
  return lines;
}

// Each line's value is what the generator's NumberAt gives and what a lone
// caller's (n + 1)-th GetRandom(range) gives after SetRandSeed(seed): the
// reference stepped n + 1 times (n modulo 2^32), all lines of a seed on one
// walk. The walks touch no shared state, and neither does NumberAt.
TEST(KeyedValues, EveryLineIsTheReferenceDrawAndNumberAtsValue) {
  const std::vector<KeyedLine> lines = ReadKeyedValues();
  ASSERT_FALSE(lines.empty());
  quarvel::testing::SetPosition(0x5EEDu);
  std::map<int32_t, std::vector<std::pair<uint64_t, size_t>>> walks;  // draw number, line
  for (size_t i = 0; i < lines.size(); ++i) {
    const KeyedLine &k = lines[i];
    const uint32_t n = static_cast<uint32_t>(static_cast<uint64_t>(k.n));
    EXPECT_EQ(NumberAt(static_cast<uint32_t>(k.seed), n, k.range), k.value)
        << "keyed_values.txt:" << k.line << " " << k.name << ": NumberAt";
    walks[k.seed].emplace_back(uint64_t{n} + 1u, i);
  }
  for (auto &walk : walks) {
    std::sort(walk.second.begin(), walk.second.end());
    reference::Stepper ref{static_cast<uint32_t>(walk.first)};
    uint64_t drawn = 0;
    for (const auto &stop : walk.second) {
      for (; drawn + 1 < stop.first; ++drawn) ref.Next();
      reference::Stepper draw = ref;
      const KeyedLine &k = lines[stop.second];
      EXPECT_EQ(draw.Get(k.range), k.value)
          << "keyed_values.txt:" << k.line << " " << k.name << ": the reference's draw "
          << stop.first;
    }
  }
  EXPECT_EQ(quarvel::testing::Position(), 0x5EEDu) << "a keyed value moved the shared generator";
}

// --- skipping rows -------------------------------------------------------------

enum class Alphabet { kHigh, kLetters };

struct SkipCase {
  Alphabet alphabet;
  RowArguments args;
  uint32_t fixed;  // the steps of every row, where they do not vary; else 0
};

// Lengths on both sides of a block of 16 letters and of the short strings'
// switch, short variable lengths whose rows are mostly decided in the first
// block, a long string with refills, and the arguments whose rows all take
// the same steps (a RandomRows row of fixed length, a string that is always
// empty).
const SkipCase kSkipCases[] = {
    {Alphabet::kHigh, {0, 0, 2}, 0},          {Alphabet::kHigh, {100, 14, 20}, 0},
    {Alphabet::kHigh, {-1, 0, 300}, 0},       {Alphabet::kHigh, {7, 16, 16}, 18},
    {Alphabet::kHigh, {0, 16, 17}, 18},       {Alphabet::kHigh, {1, 0, 0}, 2},
    {Alphabet::kHigh, {0, 20, 10}, 2},        {Alphabet::kLetters, {0, 0, 2}, 0},
    {Alphabet::kLetters, {100, 5, 10}, 0},    {Alphabet::kLetters, {1, 14, 20}, 0},
    {Alphabet::kLetters, {0, 16, 16}, 0},     {Alphabet::kLetters, {0, 17, 17}, 0},
    {Alphabet::kLetters, {-7, 0, 40}, 0},     {Alphabet::kLetters, {0, 1000, 1001}, 0},
    {Alphabet::kLetters, {0, 0, 1}, 2},       {Alphabet::kLetters, {5, 0, 0}, 2},
};

std::string Describe(const SkipCase &c) {
  return std::string(c.alphabet == Alphabet::kHigh ? "high" : "letters") + " range " +
         std::to_string(c.args.range) + " lengths " + std::to_string(c.args.min_length) + ".." +
         std::to_string(c.args.max_length);
}

// One row of the reference: GetRandom(range), then the string call.
std::string ReferenceRow(reference::Stepper &ref, const SkipCase &c) {
  const double number = ref.Get(c.args.range);
  const std::string text = c.alphabet == Alphabet::kHigh
                               ? ref.Str(c.args.min_length, c.args.max_length)
                               : ref.StrE(c.args.min_length, c.args.max_length);
  return std::to_string(number) + " " + text;
}

// The row the library draws from state s0; sets steps.
std::string LibraryRow(uint32_t s0, const SkipCase &c, uint32_t &steps) {
  std::vector<unsigned char> text(LongestString(c.args.min_length, c.args.max_length) + 1);
  RowDraw row;
  steps = (c.alphabet == Alphabet::kHigh ? DrawHighRow : DrawLetterRow)(
      s0, c.args, ChosenFillPath(), row, text.data());
  return std::to_string(row.number) + " " +
         std::string(reinterpret_cast<char *>(text.data()), row.length);
}

// The seeds of the skips, among them the row start whose 16 letters need
// more than two blocks of draws (the state after its number draw is the
// one that strings_test.cpp's kManyDiscardsState names).
std::vector<uint32_t> SkipSeeds() {
  std::mt19937 rng(5);
  return {0u, 0xFFFFFFFFu, Jump(0x2EB0888Fu, 0xFFFFFFFFu), static_cast<uint32_t>(rng()),
          static_cast<uint32_t>(rng())};
}

// Skipping k rows from a seed's position lands where the reference is after
// drawing k rows of GetRandom(range) and the string call and discarding
// them, for k from 0 to thousands; the rows the library draws from there
// are the reference's next rows; each row's step count (HighRowSteps,
// LetterRowSteps) is the one its draw returns; the fixed step counts are
// found exactly where the rows' steps never vary. The shared generator is
// not touched.
TEST(SeededRows, SkippingRowsEqualsDrawingAndDiscardingThem) {
  constexpr uint64_t kMostRows = 3000;
  const uint64_t skips[] = {0, 1, 2, 15, 16, 17, 100, kMostRows - 3};
  quarvel::testing::SetPosition(0x5EEDu);
  for (const SkipCase &c : kSkipCases) {
    const FixedStepCounter fixed =
        c.alphabet == Alphabet::kHigh ? FixedHighRowSteps : FixedLetterRowSteps;
    const RowSkipper skip = c.alphabet == Alphabet::kHigh ? SkipHighRows : SkipLetterRows;
    const RowStepCounter steps_of =
        c.alphabet == Alphabet::kHigh ? HighRowSteps : LetterRowSteps;
    ASSERT_EQ(fixed(c.args), c.fixed) << Describe(c);
    for (const uint32_t seed : SkipSeeds()) {
      // The reference's rows and the state before each.
      reference::Stepper ref{seed};
      std::vector<uint32_t> before;
      std::vector<std::string> rows;
      for (uint64_t i = 0; i < kMostRows; ++i) {
        before.push_back(ref.state);
        rows.push_back(ReferenceRow(ref, c));
      }
      const std::string where = Describe(c) + " from seed " + std::to_string(seed);
      for (uint64_t i = 0; i < 50; ++i) {
        uint32_t drawn = 0;
        ASSERT_EQ(LibraryRow(before[i], c, drawn), rows[i]) << where << ", row " << i + 1;
        ASSERT_EQ(steps_of(before[i], c.args), drawn) << where << ", row " << i + 1;
      }
      for (const uint64_t k : skips) {
        uint32_t p = skip(PositionOf(seed), k, c.args);
        ASSERT_EQ(StateAt(p), before[k]) << where << ": " << k << " rows skipped";
        for (uint64_t i = k; i < k + 3; ++i) {
          uint32_t drawn = 0;
          ASSERT_EQ(LibraryRow(StateAt(p), c, drawn), rows[i])
              << where << ": row " << i + 1 << " after skipping " << k;
          p += drawn;
        }
      }
    }
  }
  EXPECT_EQ(quarvel::testing::Position(), 0x5EEDu) << "a skip moved the shared generator";
}

// Where every row takes the same steps the skip takes O(1) whatever the
// count (a row-by-row skip of 2^62 rows would never end), and a count past
// the period lands where its remainder does: 2^62 + 7 rows of 12 or of 2
// steps are 7 rows' steps modulo 2^32, so the skip must land where the
// reference is after drawing 7 such rows and discarding them. The fixed
// count is checked first, so that a wrong one fails at once instead of
// sending the skip row by row through 2^62 rows.
TEST(SeededRows, FixedStepRowsSkipAnyCountAtOnce) {
  const uint32_t seed = 42u;
  const uint64_t huge = (uint64_t{1} << 62) + 7;
  const SkipCase cases[] = {
      {Alphabet::kHigh, {0, 10, 10}, 12},   // RandomRows: 10 bytes, 12 steps a row
      {Alphabet::kLetters, {0, 0, 1}, 2},   // RandomRowsE: always empty, 2 steps
  };
  for (const SkipCase &c : cases) {
    const bool high = c.alphabet == Alphabet::kHigh;
    ASSERT_EQ((high ? FixedHighRowSteps : FixedLetterRowSteps)(c.args), c.fixed) << Describe(c);
    reference::Stepper ref{seed};
    for (int i = 0; i < 7; ++i) ReferenceRow(ref, c);
    const uint32_t p = (high ? SkipHighRows : SkipLetterRows)(PositionOf(seed), huge, c.args);
    EXPECT_EQ(StateAt(p), ref.state) << Describe(c) << ": 2^62 + 7 rows skipped";
  }
}

// The skip policy: rows up to the limit of their lengths may be skipped and
// one more may not, 2^31 / (64 + the longest string) rows, whichever the
// alphabet; where every row takes the same steps any count may, but a
// RandomRowsE row of fixed length still varies with its discards.
TEST(SeededRows, MaySkipUpToTheLimitUnlessEveryRowTakesTheSameSteps) {
  struct Policy {
    Alphabet alphabet;
    int32_t min_length, max_length;
    uint64_t rows;
    bool may;
  };
  const uint64_t huge = uint64_t{1} << 62;
  const Policy cases[] = {
      {Alphabet::kHigh, 5, 10, 29417584, true},
      {Alphabet::kHigh, 5, 10, 29417585, false},
      {Alphabet::kLetters, 5, 10, 29417584, true},
      {Alphabet::kLetters, 5, 10, 29417585, false},
      {Alphabet::kHigh, 0, 2, 33038209, true},
      {Alphabet::kHigh, 0, 2, 33038210, false},
      {Alphabet::kLetters, 32764, 32765, 65416, true},
      {Alphabet::kLetters, 32764, 32765, 65417, false},
      {Alphabet::kLetters, 10, 10, 29020049, true},  // fixed length, varying discards
      {Alphabet::kLetters, 10, 10, 29020050, false},
      {Alphabet::kHigh, 10, 10, huge, true},  // 12 steps a row
      {Alphabet::kHigh, 10, 11, huge, true},
      {Alphabet::kLetters, 0, 1, huge, true},  // always empty: 2 steps a row
      {Alphabet::kLetters, 0, 0, huge, true},
  };
  for (const Policy &c : cases) {
    const RowArguments args{0, c.min_length, c.max_length};
    const SkipPolicy may_skip =
        c.alphabet == Alphabet::kHigh ? MaySkipHighRows : MaySkipLetterRows;
    const bool may = may_skip(c.rows, args);
    EXPECT_EQ(may, c.may) << (c.alphabet == Alphabet::kHigh ? "high" : "letters") << " lengths "
                          << c.min_length << ".." << c.max_length << ", " << c.rows << " rows";
  }
}

}  // namespace
