// SPDX-License-Identifier: MIT
// The module as a host uses it: loaded by path (dlopen, LoadLibrary on
// Windows), called through pointers to its exports. Each test starts from a
// fresh load, so state 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "clock_window.h"
#include "known_answers.h"
#include "module_host.h"
#include "reference.h"
#include "test_threads.h"

// For gtest's messages: a known-answer line by its name.
void PrintTo(const quarvel_ka_row &row, std::ostream *os) { *os << row.name; }

namespace {

class Module : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ModuleHandle::Loaded()) << "an earlier test left the module mapped";
    module_ = std::make_unique<ModuleHandle>();
  }
  void TearDown() override {
    module_.reset();
    EXPECT_FALSE(ModuleHandle::Loaded()) << "dlclose did not unmap the module";
  }
  const ModuleApi &api() const { return module_->api(); }

  std::unique_ptr<ModuleHandle> module_;
};

// --- load and unload --------------------------------------------------------

// Draws the calls of a known-answer line of GetRandom calls.
std::vector<double> DrawCalls(const ModuleApi &m, const quarvel_ka_row &row) {
  std::vector<double> v;
  for (int i = 0; i < row.calls; ++i) v.push_back(m.Get(row.call[i].a));
  return v;
}

std::vector<double> Expected(const quarvel_ka_row &row) {
  std::vector<double> v;
  for (int i = 0; i < row.calls; ++i) v.push_back(row.call[i].number);
  return v;
}

TEST_F(Module, FreshLoadSecondLoadAndReload) {
  const quarvel_ka_row &five = *QUARVEL_KA_fresh_five_of_100;
  EXPECT_EQ(DrawCalls(api(), five), Expected(five));
  {
    // A second load while loaded is the same instance: the state continues.
    ModuleHandle again;
    EXPECT_EQ(again.api().get_random, api().get_random);
    reference::Stepper ref{five.state_after};
    EXPECT_EQ(again.api().Get(100), ref.Int(100));
  }
  module_.reset();
  ASSERT_FALSE(ModuleHandle::Loaded());
  module_ = std::make_unique<ModuleHandle>();
  EXPECT_EQ(DrawCalls(api(), five), Expected(five));
}

// --- string functions -------------------------------------------------------

enum class Fn { kStr, kStrE };

// Calls a string function on a buffer of exactly `size` bytes with guard
// bytes on both sides; checks the guards, the returned address and the
// terminator, and returns the string.
std::string CallGuarded(const ModuleApi &m, Fn fn, int32_t min, int32_t max, size_t size) {
  constexpr size_t kGuard = 64;
  constexpr unsigned char kFill = 0xA5;
  std::vector<unsigned char> mem(size + 2 * kGuard, kFill);
  char *buf = reinterpret_cast<char *>(mem.data() + kGuard);
  char *ret = (fn == Fn::kStr ? m.random_str : m.random_str_e)(&min, &max, buf);
  EXPECT_EQ(ret, buf);
  const size_t len = strnlen(buf, size);
  EXPECT_LT(len, size) << "no terminator inside the buffer";
  for (size_t i = 0; i < kGuard; ++i) {
    EXPECT_EQ(mem[i], kFill) << "wrote before the buffer at -" << kGuard - i;
  }
  for (size_t i = kGuard + len + 1; i < mem.size(); ++i) {
    EXPECT_EQ(mem[i], kFill) << "wrote past the string at +" << i - kGuard;
  }
  return std::string(buf, len);
}

// --- the known answers ------------------------------------------------------

class KnownAnswer : public Module, public ::testing::WithParamInterface<quarvel_ka_row> {};

// Each line of tests/known_answers.txt from a fresh load: the seed comes
// back from SetRandSeed, every result is exact (strings into buffers of
// exactly the size the contract asks, guarded on both sides), and the state
// afterwards is the line's.
TEST_P(KnownAnswer, ExactResultsGuardsAndState) {
  const quarvel_ka_row &row = GetParam();
  if (row.seeded) {
    EXPECT_EQ(api().Seed(row.seed), row.seed);
  }
  for (int i = 0; i < row.calls; ++i) {
    const quarvel_ka_call &c = row.call[i];
    if (c.function == QUARVEL_KA_GET_RANDOM) {
      EXPECT_EQ(api().Get(c.a), c.number) << "call " << i << ", range " << c.a;
    } else {
      const Fn fn = c.function == QUARVEL_KA_RANDOM_STR ? Fn::kStr : Fn::kStrE;
      EXPECT_EQ(CallGuarded(api(), fn, c.a, c.b, qref_buffer_size(c.a, c.b)),
                std::string(c.bytes, c.length))
          << "call " << i;
    }
  }
  reference::Stepper after{row.state_after};
  EXPECT_EQ(api().NextState(), after.Next());
}

INSTANTIATE_TEST_SUITE_P(
    Table, KnownAnswer,
    ::testing::ValuesIn(quarvel_known_answers, quarvel_known_answers + QUARVEL_KA_ROWS),
    [](const auto &info) { return std::string(info.param.name); });

// InitRandom returns 0 and sets the state to the time of day, taking no
// step: the next draw is one step from a millisecond between two clock
// readings around the call.
TEST_F(Module, InitRandomSeedsFromTheUtcTimeOfDayAndTakesNoStep) {
  const uint32_t before = qref_day_ms_now();
  EXPECT_EQ(api().init_random(), 0);
  const uint32_t after = qref_day_ms_now();
  const uint32_t seed = qref_unstep(api().NextState());
  EXPECT_TRUE(qref_in_clock_window(before, after, seed))
      << "seeded from " << seed << ", not a millisecond in [" << before << ", " << after << "]";
}

// Many seeds and ranges, valid and not, against the independent reference:
// same bytes, same state afterwards, nothing outside the required buffer,
// alphabet and length rule.
TEST_F(Module, StringsMatchTheReferenceOverManyArguments) {
  const std::pair<int32_t, int32_t> ranges[] = {
      {0, 0}, {0, 1}, {1, 2}, {7, 8}, {3, 3}, {0, 2}, {5, 10}, {0, 255}, {100, 101},
      {1000, 4096}, {0, 32767}, {-10, 20}, {-3, 1}, {20, 10}, {INT32_MIN, INT32_MIN + 5},
      {-100, -100}, {1, 0}};
  std::mt19937 rng(2026);
  for (int round = 0; round < 40; ++round) {
    for (auto [min, max] : ranges) {
      for (Fn fn : {Fn::kStr, Fn::kStrE}) {
        const uint32_t seed = rng();
        api().Seed(static_cast<int32_t>(seed));
        reference::Stepper ref{seed};
        const std::string want = fn == Fn::kStr ? ref.Str(min, max) : ref.StrE(min, max);
        const std::string got = CallGuarded(api(), fn, min, max, qref_buffer_size(min, max));
        ASSERT_EQ(got, want) << min << " " << max << " seed " << seed;
        ASSERT_EQ(api().NextState(), ref.Next()) << min << " " << max << " seed " << seed;
        if (min >= 0 && min <= max) {
          EXPECT_GE(static_cast<int64_t>(got.size()), min);
          EXPECT_LE(got.size(), qref_longest(min, max));
        }
        for (unsigned char b : got) {
          if (fn == Fn::kStr) {
            ASSERT_TRUE(b >= 0xC0 && b <= 0xFE) << int{b};
          } else {
            ASSERT_TRUE((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) << int{b};
          }
        }
      }
    }
  }
}

TEST_F(Module, LengthRuleOverManyDraws) {
  // max itself never comes out; every length below it does.
  std::vector<int> seen(11, 0);
  char buf[16];
  const int32_t min = 2, max = 10, one_more = 4;
  for (int i = 0; i < 2000; ++i) {
    seen[strlen(api().random_str(&min, &max, buf))]++;
    const int32_t k = 3;
    ASSERT_EQ(strlen(api().random_str_e(&k, &one_more, buf)), 3u);  // max = min + 1
  }
  for (int len = 0; len <= 10; ++len) {
    EXPECT_EQ(seen[len] > 0, len >= 2 && len <= 9) << len;
  }
}

// --- threads ----------------------------------------------------------------
//
// Each thread test writes what it ran and found into BUILD/reliability/
// (key=value), for scripts/reliability.sh: the figures are this run's own.

constexpr int kThreads = 16;

void WriteFigures(const char *file, const std::string &text) {
  const std::string path = std::string(QUARVEL_FIGURES_DIR) + "/" + file;
  if (FILE *f = std::fopen(path.c_str(), "w")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  } else {
    ADD_FAILURE() << "cannot write " << path;
  }
}

TEST_F(Module, ConcurrentDrawsReceiveEachStepExactlyOnce) {
  constexpr int kPerThread = 50000;
  const uint32_t seed = 0x1234567u;
  api().Seed(static_cast<int32_t>(seed));
  std::vector<std::vector<uint32_t>> got(kThreads);
  RunThreads(kThreads, [&](int t) {
    got[t].reserve(kPerThread);
    for (int i = 0; i < kPerThread; ++i) {
      got[t].push_back(static_cast<uint32_t>(api().Get(0) * 4294967296.0));
    }
  });
  std::vector<uint32_t> all;
  for (auto &v : got) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  std::vector<uint32_t> want;
  reference::Stepper ref{seed};
  for (size_t i = 0; i < all.size(); ++i) want.push_back(ref.Next());
  std::sort(want.begin(), want.end());
  // Lost: steps of the sequence nobody received; repeated: draws of a step
  // another draw already had.
  std::vector<uint32_t> received;
  std::set_intersection(want.begin(), want.end(), all.begin(), all.end(),
                        std::back_inserter(received));
  const size_t lost = want.size() - received.size();
  const size_t repeated =
      all.size() - static_cast<size_t>(std::unique(all.begin(), all.end()) - all.begin());
  WriteFigures("thread-draws.txt",
               "threads=" + std::to_string(kThreads) + "\nper_thread=" +
                   std::to_string(kPerThread) + "\ndraws=" + std::to_string(want.size()) +
                   "\nlost=" + std::to_string(lost) + "\nrepeated=" + std::to_string(repeated) +
                   "\n");
  EXPECT_EQ(repeated, 0u) << "steps handed out twice";
  // As many draws as steps: none lost means the draws are exactly the steps.
  EXPECT_EQ(lost, 0u) << "the draws are not the first " << want.size() << " steps";
}

TEST_F(Module, ConcurrentStringsTakeExactlyTheirSteps) {
  // RandomStr takes 1 + len steps and GetRandom one: whatever the
  // interleaving, the state ends exactly the total number of steps after the
  // seed. RandomStrE's discarded draws cannot be counted from outside, so it
  // runs alongside for its alphabet and length only.
  constexpr int kPerThread = 3000;
  const int32_t min = 0, max = 200;
  const uint32_t seed = 99;
  api().Seed(static_cast<int32_t>(seed));
  std::vector<uint64_t> steps(kThreads, 0);
  std::atomic<int> bad{0};
  RunThreads(kThreads, [&](int t) {
    char buf[256];
    const int32_t one = 1;
    for (int i = 0; i < kPerThread; ++i) {
      steps[t] += 1 + strlen(api().random_str(&min, &max, buf));
      api().get_random(&one);
      steps[t] += 1;
    }
  });
  uint64_t total = 0;
  for (uint64_t s : steps) total += s;
  const uint32_t next = api().NextState();
  // Where the state really is: the number of steps from the seed that the
  // reference needs to reach it, searched up to twice the expected count.
  reference::Stepper ref{seed};
  uint64_t taken = 0;
  while (taken <= 2 * total && ref.Next() != next) ++taken;
  const bool located = taken <= 2 * total;
  const int64_t off = located ? static_cast<int64_t>(taken) - static_cast<int64_t>(total) : 0;

  RunThreads(kThreads, [&](int) {
    char buf[256];
    for (int i = 0; i < kPerThread; ++i) {
      const char *e = api().random_str_e(&min, &max, buf);
      const size_t len = strlen(e);
      if (len >= 200) bad.fetch_add(1);
      for (const char *p = e; *p; ++p) {
        if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'))) bad.fetch_add(1);
      }
    }
  });
  WriteFigures("thread-strings.txt",
               "threads=" + std::to_string(kThreads) + "\nper_thread=" +
                   std::to_string(kPerThread) + "\npairs=" +
                   std::to_string(kThreads * kPerThread) + "\nsteps=" + std::to_string(total) +
                   "\nlost=" + std::to_string(off < 0 ? -off : 0) + "\nrepeated=" +
                   std::to_string(off > 0 ? off : 0) + "\nlocated=" +
                   (located ? "yes" : "no") + "\nletter_faults=" + std::to_string(bad.load()) +
                   "\n");
  EXPECT_TRUE(located && off == 0) << "steps lost or taken twice: state "
                                   << (located ? std::to_string(off) : std::string("not within"))
                                   << " steps from the expected";
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
