// SPDX-License-Identifier: MIT
// The string draws of src/random/strings.h, through the static library: the
// short strings drawn whole before their one reservation, the long ones
// reserved first, and the reservation they share; and the rows of
// src/random/rows.h, a number draw followed by a string's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "random/fill.h"
#include "random/fill_paths.h"
#include "random/position.h"
#include "random/position_testing.h"
#include "random/rows.h"
#include "random/strings.h"
#include "reference.h"
#include "test_threads.h"

namespace {

using namespace quarvel;
using quarvel::testing::CurrentState;

constexpr unsigned char kGuard = 0xA5;  // no character of either function
constexpr size_t kGuardBytes = 16;

enum class Fn { kHigh, kLetters };

// One call of a string function, in a buffer of exactly as many bytes as
// the longest string the call may draw (these draws write no zero byte),
// between guard bytes: returns the string and fails the test if anything
// outside the string's bytes changed.
std::string Draw(Fn fn, int32_t min, int32_t max) {
  const size_t room = qref_longest(min, max);
  std::vector<unsigned char> buf(room + 2 * kGuardBytes, kGuard);
  unsigned char *out = buf.data() + kGuardBytes;
  const uint32_t len =
      fn == Fn::kHigh ? DrawHighString(min, max, out) : DrawLetterString(min, max, out);
  EXPECT_LE(len, room);
  for (size_t i = 0; i < buf.size(); ++i) {
    if (i < kGuardBytes || i >= kGuardBytes + len) {
      EXPECT_EQ(buf[i], kGuard) << "byte " << static_cast<long>(i - kGuardBytes)
                                << " written, len " << len;
    }
  }
  return std::string(reinterpret_cast<char *>(out), len);
}

std::string Want(reference::Stepper &ref, Fn fn, int32_t min, int32_t max) {
  return fn == Fn::kHigh ? ref.Str(min, max) : ref.StrE(min, max);
}

// Lengths at either side of each function's switch between the path that
// draws a string whole and the one that reserves first.
struct Range {
  int32_t min, max;
};

std::vector<Range> RangesAroundTheSwitch() {
  const int32_t t = static_cast<int32_t>(kShortStringMax);
  std::vector<Range> r;
  // max == min gives exactly min.
  for (int32_t len : {0, 1, t - 1, t, t + 1, 255, 4096}) r.push_back({len, len});
  // Drawn lengths that fall on both sides of the switch, and bad ranges,
  // which give the empty string after one step.
  for (Range x : {Range{0, t + 4}, Range{t - 2, t + 3}, Range{0, 2}, Range{20, 10}, Range{-5, 3}})
    r.push_back(x);
  return r;
}

// A single caller gets exactly the plain stepper's strings, and the
// generator ends where the stepper does, on both paths of both functions.
TEST(Strings, SingleCallerMatchesThePlainStepperAroundTheSwitch) {
  std::mt19937 rng(20261218);
  for (Range r : RangesAroundTheSwitch()) {
    for (Fn fn : {Fn::kHigh, Fn::kLetters}) {
      for (int round = 0; round < 300; ++round) {
        const uint32_t seed = rng();
        SetGeneratorState(static_cast<int32_t>(seed));
        reference::Stepper ref{seed};
        const std::string want = Want(ref, fn, r.min, r.max);
        ASSERT_EQ(Draw(fn, r.min, r.max), want)
            << (fn == Fn::kHigh ? "high" : "letters") << " " << r.min << ".." << r.max
            << " seed " << seed;
        ASSERT_EQ(CurrentState(), ref.state) << r.min << ".." << r.max << " seed " << seed;
      }
    }
  }
}

// The 32 draws after the length draw of this state hold 17 discards, so a
// 16-letter string needs more than the two blocks that CollectShortLetters computes
// at once and finishes in the plain loop. Found by walking the whole cycle
// with a window of 32 draws (the first of three such states); it is the
// state two steps before 0x790731FD, the first of the 32.
constexpr uint32_t kManyDiscardsState = 0x2EB0888Fu;

TEST(Strings, ShortLettersAgreeWithThePlainLoopAtEveryLength) {
  {
    unsigned char want[kShortStringMax];
    ASSERT_GT(CollectLettersPlain(kManyDiscardsState, want, kShortStringMax), 32u)
        << "the fixture no longer reaches past two blocks";
  }
  std::mt19937 rng(7);
  std::vector<uint32_t> states = {0u, 0xFFFFFFFFu, kManyDiscardsState};
  for (int i = 0; i < 2000; ++i) states.push_back(rng());
  for (uint32_t s0 : states) {
    for (uint32_t len = 0; len <= kShortStringMax; ++len) {
      ShortLetters got;
      unsigned char want[kShortStringMax];
      const uint32_t draws = CollectShortLetters(s0, len, got);
      ASSERT_EQ(draws, CollectLettersPlain(s0, want, len)) << s0 << " " << len;
      ASSERT_EQ(std::string(reinterpret_cast<char *>(got.bytes), len),
                std::string(reinterpret_cast<char *>(want), len))
          << s0 << " " << len;

      unsigned char high[kShortStringMax + 2 * kGuardBytes];
      unsigned char plain[kShortStringMax];
      std::fill(std::begin(high), std::end(high), kGuard);
      FillShortHighBytes(s0, high + kGuardBytes, len);
      FillHighBytesPlain(s0, plain, len);
      for (uint32_t i = 0; i < sizeof high; ++i) {
        const bool inside = i >= kGuardBytes && i < kGuardBytes + len;
        ASSERT_EQ(high[i], inside ? plain[i - kGuardBytes] : kGuard) << s0 << " " << len << " " << i;
      }
    }
  }
}

TEST(Strings, ReserveComputedCommitsTheStepsComputedFromTheStateBefore) {
  // Across the end of the cycle: position 2^32 - 3 plus 5 steps is 2.
  const uint32_t start = 0xFFFFFFFDu;
  for (uint32_t steps : {0u, 1u, 5u, 1000u}) {
    quarvel::testing::SetPosition(start);
    uint32_t seen = 0;
    int calls = 0;
    const uint32_t s0 = ReserveComputed([&](uint32_t s) {
      seen = s;
      ++calls;
      return steps;
    });
    EXPECT_EQ(calls, 1);  // one thread: the first compare-and-swap succeeds
    EXPECT_EQ(s0, StateAt(start));
    EXPECT_EQ(seen, s0);
    EXPECT_EQ(quarvel::testing::Position(), start + steps) << steps;
  }
}

// Eight threads draw RandomStrE strings short enough to be drawn whole and
// RandomStr strings on both sides of the switch, from just before the end
// of the cycle. Each such call takes one contiguous run of steps (a long
// RandomStrE string would not: its refills land wherever the position is by
// then), so walking the sequence from the start, at each position exactly
// one recorded string is the one the plain stepper draws there, and the
// walk ends where the generator is. A lost step, a step handed out twice,
// or a string committed from a stale snapshot breaks the walk.
TEST(Strings, EightThreadsTakeEveryStepOnceAndCommitWhatTheyComputed) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 6000;
  // At least 6 characters, so that two calls at different positions never
  // draw the same string.
  const int32_t t = static_cast<int32_t>(kShortStringMax);
  const Range letters_range{6, t + 1};  // 6 .. t: all drawn whole
  const Range high_range{6, t + 6};     // 6 .. t + 5: both paths
  const uint32_t start = 0xFFFFF000u;
  quarvel::testing::SetPosition(start);

  std::vector<std::vector<std::string>> got(kThreads);
  RunThreads(kThreads, [&](int t) {
    unsigned char buf[64];
    for (int i = 0; i < kCalls; ++i) {
      const bool letters = ((i + t) & 1) != 0;
      const uint32_t len = letters ? DrawLetterString(letters_range.min, letters_range.max, buf)
                                   : DrawHighString(high_range.min, high_range.max, buf);
      got[t].push_back((letters ? "E" : "H") + std::string(reinterpret_cast<char *>(buf), len));
    }
  });

  std::unordered_map<std::string, int> unmatched;
  for (const auto &v : got) {
    for (const auto &s : v) ++unmatched[s];
  }
  uint32_t p = start;
  for (int n = 0; n < kThreads * kCalls; ++n) {
    bool matched = false;
    for (Fn fn : {Fn::kLetters, Fn::kHigh}) {
      reference::Stepper ref{StateAt(p)};
      const Range r = fn == Fn::kHigh ? high_range : letters_range;
      const std::string key = (fn == Fn::kHigh ? "H" : "E") + Want(ref, fn, r.min, r.max);
      auto it = unmatched.find(key);
      if (it != unmatched.end() && it->second > 0) {
        --it->second;
        p = PositionOf(ref.state);
        matched = true;
        break;
      }
    }
    ASSERT_TRUE(matched) << "no call drew the string at position " << p - start
                         << " after " << n << " calls";
  }
  EXPECT_EQ(p, quarvel::testing::Position());
  EXPECT_LT(quarvel::testing::Position(), start) << "the run should have wrapped";
}

// --- the rows -------------------------------------------------------------

// Rows' arguments whose lengths lie on both sides of the switch at
// kShortStringMax and of the vector paths' blocks of 16 and 32, with each
// kind of GetRandom range (the fraction, 1, negative).
const RowArguments kRowArguments[] = {
    {0, 0, 0},   {100, 0, 1},   {1, 15, 15}, {-1, 16, 16}, {7, 17, 17},
    {0, 14, 20}, {100, 32, 34}, {0, 33, 33}, {63, 0, 80},  {5, 255, 255}};

// The number of plain steps from state `from` to state `to`, or limit + 1
// if that takes more than limit.
uint32_t StepsBetween(uint32_t from, uint32_t to, uint32_t limit) {
  uint32_t n = 0;
  for (; from != to && n <= limit; ++n) from = qref_step(from);
  return n;
}

// Both row functions on each path this processor runs, from many states,
// against the plain stepper's GetRandom(range) followed by RandomStr or
// RandomStrE: the same number and string, nothing written past the string,
// exactly the stepper's count of steps returned, and the generator's shared
// position left alone. Among the states is one whose short letter string
// needs more than the two blocks that CollectShortLetters computes at once,
// and most long letter strings need refills; the counts at the end show
// that the sample reached both.
TEST(Rows, MatchThePlainStepperOnEveryPath) {
  std::mt19937 rng(20261219);
  // The last fixed state is one step before kManyDiscardsState, so that the
  // letters of its row follow the same length draw as that fixture's.
  std::vector<uint32_t> states = {0u, 0xFFFFFFFFu, Jump(kManyDiscardsState, 0xFFFFFFFFu)};
  for (int i = 0; i < 150; ++i) states.push_back(rng());
  const uint32_t position = 0x5EEDu;
  quarvel::testing::SetPosition(position);
  int short_beyond_two_blocks = 0;
  int long_with_refills = 0;
  for (size_t p = 0; p < kFillPathCount; ++p) {
    const FillPath &path = kFillPaths[p];
    if (!path.supported()) continue;
    for (const RowArguments &args : kRowArguments) {
      for (const Fn fn : {Fn::kHigh, Fn::kLetters}) {
        for (const uint32_t s0 : states) {
          reference::Stepper ref{s0};
          const double number = ref.Get(args.range);
          const std::string want = Want(ref, fn, args.min_length, args.max_length);
          std::vector<unsigned char> text(LongestString(args.min_length, args.max_length) +
                                              kGuardBytes,
                                          kGuard);
          RowDraw row;
          const uint32_t steps = (fn == Fn::kHigh ? DrawHighRow : DrawLetterRow)(
              s0, args, path, row, text.data());
          const std::string where = std::string(path.name) +
                                    (fn == Fn::kHigh ? " high" : " letters") + " range " +
                                    std::to_string(args.range) + " lengths " +
                                    std::to_string(args.min_length) + ".." +
                                    std::to_string(args.max_length) + " from " +
                                    std::to_string(s0);
          ASSERT_EQ(row.number, number) << where;
          ASSERT_EQ(std::string(reinterpret_cast<char *>(text.data()), row.length), want) << where;
          ASSERT_EQ(steps, StepsBetween(s0, ref.state, 100000)) << where;
          for (size_t i = row.length; i < text.size(); ++i) {
            ASSERT_EQ(text[i], kGuard) << where << ": byte " << i << " written";
          }
          if (fn == Fn::kLetters && row.length <= kShortStringMax && steps - 2 > 32) {
            ++short_beyond_two_blocks;
          }
          if (fn == Fn::kLetters && row.length > kShortStringMax && steps - 2 > row.length) {
            ++long_with_refills;
          }
        }
      }
    }
  }
  EXPECT_EQ(quarvel::testing::Position(), position) << "a row moved the shared generator";
  EXPECT_GT(short_beyond_two_blocks, 0) << "no short letter row reached past two blocks";
  EXPECT_GT(long_with_refills, 0) << "no long letter row needed a refill";
}

}  // namespace
