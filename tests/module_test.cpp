// The module as a host uses it: loaded with dlopen, called through dlsym'd
// pointers. Each test starts from a fresh load, so state 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "module_host.h"
#include "reference.h"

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

TEST_F(Module, FreshLoadSecondLoadAndReload) {
  const std::vector<double> five{0, 3, 86, 20, 27};
  auto draw5 = [](const ModuleApi &m) {
    std::vector<double> v;
    for (int i = 0; i < 5; ++i) v.push_back(m.Get(100));
    return v;
  };
  EXPECT_EQ(draw5(api()), five);
  {
    // A second load while loaded is the same instance: the state continues.
    ModuleHandle again;
    EXPECT_EQ(again.api().get_random, api().get_random);
    reference::Stepper ref;
    for (int i = 0; i < 5; ++i) ref.Next();
    EXPECT_EQ(again.api().Get(100), ref.Int(100));  // the sixth value from 0
  }
  module_.reset();
  ASSERT_FALSE(ModuleHandle::Loaded());
  module_ = std::make_unique<ModuleHandle>();
  EXPECT_EQ(draw5(api()), five);
}

// --- number functions -------------------------------------------------------

// A scenario: an optional seed, then draws with their exact results, then
// the state the generator must be left in.
struct NumberCase {
  const char *name;
  std::optional<int32_t> seed;
  std::vector<std::pair<int32_t, double>> draws;  // range, result
  uint32_t state_after;
};

const NumberCase kNumbers[] = {
    {"FreshFiveOf100", {}, {{100, 0}, {100, 3}, {100, 86}, {100, 20}, {100, 27}}, 0x45DE2B0Du},
    {"SeedZeroFiveOf100", 0, {{100, 0}, {100, 3}, {100, 86}, {100, 20}, {100, 27}}, 0x45DE2B0Du},
    {"FreshFraction", {}, {{0, 2.3283064365386963e-10}}, 1u},
    {"RangeOneStillSteps", {}, {{1, 0}, {100, 3}}, 134775814u},
    {"SeedMinusOneFraction", -1, {{0, 0.9686200609430671}}, 0xF7F77BFCu},
    {"SeedMinIntRangeMinusOne", INT32_MIN, {{-1, -2147483648.0}}, 0x80000001u},
    {"SeedAndClockTakeNoStep", 0, {{100, 0}}, 1u},
    {"SeedFromClockValue", 49530250, {{0, (49530250u * 134775813u + 1u) / 4294967296.0}},
     49530250u * 134775813u + 1u},
};

void PrintTo(const NumberCase &c, std::ostream *os) { *os << c.name; }

class Numbers : public Module, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(Numbers, ExactResultsAndState) {
  const NumberCase &c = GetParam();
  if (c.seed) {
    EXPECT_EQ(api().Seed(*c.seed), *c.seed);
  }
  for (auto [range, expected] : c.draws) EXPECT_EQ(api().Get(range), expected) << range;
  EXPECT_EQ(api().NextState(), c.state_after * 134775813u + 1u);
}

INSTANTIATE_TEST_SUITE_P(KnownAnswers, Numbers, ::testing::ValuesIn(kNumbers),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Module, InitRandomSeedsFromTheUtcTimeOfDay) {
  auto now_ms = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint32_t>((ts.tv_sec % 86400) * 1000 + ts.tv_nsec / 1000000);
  };
  const uint32_t before = now_ms();
  EXPECT_EQ(api().init_random(), 0);
  const uint32_t after = now_ms();
  const uint32_t next = api().NextState();
  bool found = false;
  // Allow the window to wrap past midnight.
  for (uint32_t t = before; !found; t = (t + 1) % 86400000u) {
    found = (t * 134775813u + 1u) == next;
    if (t == after) break;
  }
  EXPECT_TRUE(found) << "state not in [" << before << ", " << after << "] ms";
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

// The size the host must supply for a valid call; 1 where only the empty
// string is promised.
size_t BufferSize(int32_t min, int32_t max) {
  if (min < 0 || max < min) return std::max<int64_t>(1, max);
  return max == min ? static_cast<size_t>(min) + 1 : static_cast<size_t>(max);
}

struct StringCase {
  const char *name;
  std::optional<int32_t> seed;
  Fn fn;
  int32_t min, max;
  std::string bytes;
  uint32_t state_after;
};

const StringCase kStrings[] = {
    {"StrEFresh5to10", {}, Fn::kStrE, 5, 10, "BrLPg", 0xABF18B42u},
    {"StrFresh5to10", {}, Fn::kStr, 5, 10, "\xC1\xF6\xCC\xD1\xEA", 0xABF18B42u},
    {"StrESeed3OneRejection", 3, Fn::kStrE, 1, 1, "t", 0xE2B9B196u},
    {"StrESeed12345", 12345, Fn::kStrE, 3, 3, "QEa", 0x8DB963C5u},
    {"EmptyStillSteps", {}, Fn::kStr, 0, 0, "", 1u},
    {"EmptyStillStepsE", {}, Fn::kStrE, 0, 0, "", 1u},
    // max < min: the empty string after the one length step.
    {"MaxBelowMin", {}, Fn::kStr, 10, 5, "", 1u},
    {"MaxBelowMinE", {}, Fn::kStrE, 10, 5, "", 1u},
    {"MaxFarBelowMin", 0x7FFFFFFF, Fn::kStr, INT32_MAX, INT32_MIN, "", 0x7FFFFFFFu * 134775813u + 1u},
    // A negative drawn length: the zero byte goes to position 0.
    {"NegativeLength", {}, Fn::kStrE, -5, -3, "", 1u},
    {"NegativeMinZeroMax", {}, Fn::kStr, INT32_MIN, 0, "", 1u},
};

void PrintTo(const StringCase &c, std::ostream *os) { *os << c.name; }

class Strings : public Module, public ::testing::WithParamInterface<StringCase> {};

TEST_P(Strings, ExactBytesGuardsAndState) {
  const StringCase &c = GetParam();
  if (c.seed) api().Seed(*c.seed);
  EXPECT_EQ(CallGuarded(api(), c.fn, c.min, c.max, BufferSize(c.min, c.max)), c.bytes);
  EXPECT_EQ(api().NextState(), c.state_after * 134775813u + 1u);
}

INSTANTIATE_TEST_SUITE_P(KnownAnswers, Strings, ::testing::ValuesIn(kStrings),
                         [](const auto &info) { return std::string(info.param.name); });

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
        const std::string got = CallGuarded(api(), fn, min, max, BufferSize(min, max));
        ASSERT_EQ(got, want) << min << " " << max << " seed " << seed;
        ASSERT_EQ(api().NextState(), ref.Next()) << min << " " << max << " seed " << seed;
        if (min >= 0 && min <= max) {
          const int64_t hi = max > min ? max - 1 : min;
          EXPECT_GE(static_cast<int64_t>(got.size()), min);
          EXPECT_LE(static_cast<int64_t>(got.size()), hi);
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

constexpr int kThreads = 16;

template <typename Body>
void RunThreads(Body body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      body(t);
    });
  }
  for (auto &th : threads) th.join();
}

TEST_F(Module, ConcurrentDrawsReceiveEachStepExactlyOnce) {
  constexpr int kPerThread = 50000;
  const uint32_t seed = 0x1234567u;
  api().Seed(static_cast<int32_t>(seed));
  std::vector<std::vector<uint32_t>> got(kThreads);
  RunThreads([&](int t) {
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
  const size_t repeated = all.size() - static_cast<size_t>(std::unique(all.begin(), all.end()) - all.begin());
  EXPECT_EQ(repeated, 0u) << "steps handed out twice";
  EXPECT_TRUE(all == want) << "the draws are not the first " << want.size() << " steps";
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
  RunThreads([&](int t) {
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
  reference::Stepper ref{seed};
  for (uint64_t i = 0; i < total; ++i) ref.Next();
  EXPECT_EQ(api().NextState(), ref.Next()) << "steps lost or taken twice";

  RunThreads([&](int) {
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
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
