// SPDX-License-Identifier: MIT
// The keyed routines and the seeded distributions of keyed.h and
// distributions.h: the known answers of tests/keyed_samples.txt, PermuteAt's
// bijection and the statistics of its positions, InSample's sample sizes,
// and the normal and exponential values' distributions, symmetry, bounds
// and sequence. The inverse distribution functions' accuracy against a
// high-precision reference is tests/distributions_reference.py's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "keyed_samples.h"
#include "random/distributions.h"
#include "random/keyed.h"
#include "random/position.h"
#include "random/position_testing.h"
#include "table_lines.h"

namespace {

using namespace quarvel;

using quarvel_tests::Trim;

// A number of the table: an integer, or M/2^E for the double M * 2^-E.
double ParseDouble(const std::string &text) {
  const size_t slash = text.find("/2^");
  if (slash == std::string::npos) {
    size_t used = 0;
    const double value = std::stod(text, &used);
    if (used != text.size()) throw std::invalid_argument("number");
    return value;
  }
  const long long m = std::stoll(text.substr(0, slash));
  const int e = std::stoi(text.substr(slash + 3));
  if (std::llabs(m) >= (1ll << 53) || e < 0 || e > 62) throw std::invalid_argument("M/2^E");
  return std::ldexp(static_cast<double>(m), -e);
}

struct Call {
  std::string routine;
  std::vector<std::string> args;
};

Call ParseCall(const std::string &text) {
  const size_t open = text.find('(');
  if (open == std::string::npos || text.back() != ')') throw std::invalid_argument("call");
  Call c;
  c.routine = Trim(text.substr(0, open));
  std::istringstream split(text.substr(open + 1, text.size() - open - 2));
  for (std::string arg; std::getline(split, arg, ',');) c.args.push_back(Trim(arg));
  return c;
}

// Evaluates one line's call with the library's functions, as the UDR
// routines do with their arguments; the result as the table writes it.
std::string Evaluate(const Call &c) {
  auto seed = [&] { return static_cast<uint32_t>(std::stol(c.args.at(0))); };
  auto bigint = [&](size_t i) { return static_cast<uint64_t>(std::stoll(c.args.at(i))); };
  auto as_table = [](double v) {
    if (v == 0) return std::string("0");
    int e = 0;
    const double m = std::frexp(v, &e);
    return std::to_string(static_cast<long long>(std::ldexp(m, 53))) + "/2^" +
           std::to_string(53 - e);
  };
  if (c.routine == "PermuteAt" && c.args.size() == 3) {
    return std::to_string(PermuteAt(seed(), bigint(1), bigint(2)));
  }
  if (c.routine == "InSample" && c.args.size() == 3) {
    return InSample(seed(), bigint(1), ParseDouble(c.args[2])) ? "true" : "false";
  }
  const uint32_t n = c.args.size() > 1 ? static_cast<uint32_t>(bigint(1)) : 0;
  if (c.routine == "GetRandomNormalAt" && c.args.size() == 4) {
    return as_table(ScaleNormal(ParseDouble(c.args[2]), ParseDouble(c.args[3]), NormalAt(seed(), n)));
  }
  if (c.routine == "GetRandomExponentialAt" && c.args.size() == 3) {
    return as_table(ScaleExponential(ParseDouble(c.args[2]), ExponentialAt(seed(), n)));
  }
  throw std::invalid_argument("routine");
}

// Every line of the table, from the library itself; a malformed line fails
// with its number. The shared generator stays where it was.
TEST(KeyedSamples, EveryLineIsTheLibrarysValue) {
  quarvel::testing::SetPosition(0x5EEDu);
  std::set<std::string> routines;
  for (const quarvel_tests::TableLine &line : quarvel_tests::TableLines(kKeyedSamplesText)) {
    const std::vector<std::string> &fields = line.fields;
    const int number = line.number;
    try {
      if (fields.size() != 3) throw std::invalid_argument("fields");
      const Call call = ParseCall(fields[1]);
      EXPECT_EQ(Evaluate(call), fields[2]) << "keyed_samples.txt:" << number << " " << fields[0];
      routines.insert(call.routine);
    } catch (const std::exception &) {
      ADD_FAILURE() << "keyed_samples.txt:" << number << ": malformed line: " << line.text;
    }
  }
  EXPECT_EQ(routines.size(), 4u) << "the table has lines of every keyed routine";
  EXPECT_EQ(quarvel::testing::Position(), 0x5EEDu) << "a keyed value moved the shared generator";
}

// --- PermuteAt -----------------------------------------------------------------

const uint32_t kSeeds[] = {0u, 0xFFFFFFFFu, 20261219u};

// Every size from 1 to 4,096 under each seed: every i below size lands
// below size, and no two on the same place.
TEST(PermuteAt, IsABijectionOfEverySizeUpTo4096) {
  std::vector<unsigned char> seen;
  for (const uint32_t seed : kSeeds) {
    for (uint64_t size = 1; size <= 4096; ++size) {
      seen.assign(size, 0);
      for (uint64_t i = 0; i < size; ++i) {
        const uint64_t p = PermuteAt(seed, i, size);
        ASSERT_LT(p, size) << "seed " << seed << ", i " << i;
        ASSERT_EQ(seen[p]++, 0) << "seed " << seed << ", size " << size << ": " << p << " twice";
      }
    }
  }
}

// The two-sided 0.1% band of a chi-square statistic of dof degrees of
// freedom (Wilson and Hilferty's cube-root normal approximation).
bool ChiSquareInBand(double statistic, double dof) {
  const double z = 3.2905;  // two-sided 0.1%
  const double a = 2.0 / (9.0 * dof);
  const double low = dof * std::pow(1 - a - z * std::sqrt(a), 3);
  const double high = dof * std::pow(1 - a + z * std::sqrt(a), 3);
  return statistic > low && statistic < high;
}

// For the large sizes, a million consecutive i (the hardest input for a
// weak mixing: they differ in their low bits only) land on distinct
// places, spread evenly over 1,000 bins of the range, and the places of
// i and i + 1 are uncorrelated.
TEST(PermuteAt, LargeSizesHaveNoCollisionAndUniformUncorrelatedPlaces) {
  const int kCount = 1000000;
  for (const uint64_t size : {uint64_t{1} << 40, kPermuteMaxSize, uint64_t{1000000007}}) {
    std::vector<uint64_t> places(kCount);
    std::vector<double> bins(1000, 0.0);
    for (int i = 0; i < kCount; ++i) {
      places[i] = PermuteAt(20261219u, static_cast<uint64_t>(i), size);
      bins[static_cast<size_t>(static_cast<double>(places[i]) / static_cast<double>(size) * 1000)]++;
    }
    double chi = 0;
    for (const double b : bins) chi += (b - kCount / 1000.0) * (b - kCount / 1000.0) / (kCount / 1000.0);
    // Drawn without replacement from size places: the variance shrinks by
    // 1 - kCount / size, which matters only for the smallest size.
    chi /= 1.0 - static_cast<double>(kCount) / static_cast<double>(size);
    EXPECT_TRUE(ChiSquareInBand(chi, 999)) << "size " << size << ": chi-square " << chi;
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int i = 0; i + 1 < kCount; ++i) {
      const double x = static_cast<double>(places[i]) / static_cast<double>(size) - 0.5;
      const double y = static_cast<double>(places[i + 1]) / static_cast<double>(size) - 0.5;
      sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
    }
    const double n = kCount - 1;
    const double r = (sxy / n - sx / n * sy / n) /
                     std::sqrt((sxx / n - sx / n * sx / n) * (syy / n - sy / n * sy / n));
    EXPECT_LT(std::fabs(r), 0.01) << "size " << size;
    std::sort(places.begin(), places.end());
    EXPECT_EQ(std::adjacent_find(places.begin(), places.end()), places.end())
        << "size " << size << ": two i on one place";
  }
}

// Seeds that differ in one bit, and consecutive seeds, choose different
// permutations, for a small size and the largest.
TEST(PermuteAt, DifferentSeedsGiveDifferentPermutations) {
  for (const uint64_t size : {uint64_t{100}, kPermuteMaxSize}) {
    std::set<std::vector<uint64_t>> permutations;
    std::vector<uint32_t> seeds;
    for (uint32_t s = 0; s < 64; ++s) seeds.push_back(s);
    for (int b = 6; b < 32; ++b) seeds.push_back(uint32_t{1} << b);
    for (const uint32_t seed : seeds) {
      std::vector<uint64_t> first;
      for (uint64_t i = 0; i < 16; ++i) first.push_back(PermuteAt(seed, i, size));
      permutations.insert(first);
    }
    EXPECT_EQ(permutations.size(), seeds.size()) << "size " << size;
  }
}

// --- InSample ------------------------------------------------------------------

// For keys that differ in their low bits (0, 1, 2, ...), keys that differ in
// their high bits only, and negative keys, each sample's size is within 4
// standard deviations of the binomial's mean.
TEST(InSample, SampleSizesAreWithinTheBinomialBand) {
  const int kCount = 1000000;
  struct Keys {
    const char *name;
    uint64_t (*key)(int);
  };
  const Keys families[] = {
      {"0, 1, 2, ...", [](int i) { return static_cast<uint64_t>(i); }},
      {"i * 2^40", [](int i) { return static_cast<uint64_t>(i) << 40; }},
      {"-1, -2, ...", [](int i) { return static_cast<uint64_t>(-1 - int64_t{i}); }},
  };
  const double fractions[] = {0.001, 0.01, 0.1, 0.5, 0.9};
  for (const Keys &family : families) {
    int count[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < kCount; ++i) {
      const double u = SampleFraction(7u, family.key(i));
      for (int f = 0; f < 5; ++f) count[f] += InSample(7u, family.key(i), fractions[f]) ? 1 : 0;
      ASSERT_TRUE(u >= 0 && u < 1) << family.name;
    }
    for (int f = 0; f < 5; ++f) {
      const double p = fractions[f];
      const double mean = kCount * p;
      const double sigma = std::sqrt(kCount * p * (1 - p));
      EXPECT_LT(std::fabs(count[f] - mean), 4 * sigma)
          << "keys " << family.name << ", fraction " << p << ": " << count[f] << " keys";
    }
  }
}

// --- the distributions ---------------------------------------------------------

constexpr uint64_t kTop53 = (uint64_t{1} << 53) - 1;

// The extremes and the branch points of AS 241 (|q| = 0.425, r = 5) and
// their neighbours: the values increase with k across every branch, the
// normal values are odd about the middle, and the extremes stay inside the
// bounds that the UDR routines' overflow checks rely on.
TEST(Distributions, MonotoneSymmetricAndBounded) {
  std::vector<uint64_t> ks = {0, 1, 2, 3, kTop53 / 2, kTop53 / 2 + 1, kTop53 - 1, kTop53};
  // p = 0.075 (|q| = 0.425) and r = 5, i.e. p = exp(-25), on each side.
  for (const double p : {0.075, 1.3887943864964021e-11}) {
    const auto k = static_cast<uint64_t>(p * 0x1p53);
    for (uint64_t d = 0; d < 64; ++d) {
      ks.push_back(k - 32 + d);
      ks.push_back(kTop53 - (k - 32 + d));
    }
  }
  for (uint64_t k = 0; k < 20000; ++k) ks.push_back(k * (kTop53 / 20000));
  std::sort(ks.begin(), ks.end());
  ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
  for (size_t j = 0; j < ks.size(); ++j) {
    const double z = NormalFromBits(ks[j]);
    ASSERT_EQ(z, -NormalFromBits(kTop53 - ks[j])) << "k " << ks[j];
    ASSERT_LE(std::fabs(z), kNormalBound) << "k " << ks[j];
    if (j > 0) {
      ASSERT_LT(NormalFromBits(ks[j - 1]), z) << "k " << ks[j];
      ASSERT_GT(ExponentialFromBits(ks[j - 1]), ExponentialFromBits(ks[j])) << "k " << ks[j];
    }
  }
  EXPECT_GT(std::fabs(NormalFromBits(0)), 8.29);
  EXPECT_LE(ExponentialFromBits(0), kExponentialBound);
  EXPECT_GT(ExponentialFromBits(0), 36.73);
  const double zero = ExponentialFromBits(kTop53);
  EXPECT_TRUE(zero == 0 && !std::signbit(zero)) << "u = 1 gives +0, not " << zero;
}

// The Kolmogorov-Smirnov statistic of sorted values against cdf, times
// sqrt(n); the asymptotic p > 0.001 bound is 1.9495.
template <typename Cdf>
double KolmogorovSmirnov(std::vector<double> values, Cdf cdf) {
  std::sort(values.begin(), values.end());
  const double n = static_cast<double>(values.size());
  double d = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const double f = cdf(values[i]);
    d = std::max({d, f - i / n, (i + 1) / n - f});
  }
  return d * std::sqrt(n);
}

// A million values of each distribution from one seed: the KS test
// against the distribution function (the C library's erfc and exp are the
// test's, not the module's), and the mean and variance within 4 standard
// errors.
TEST(Distributions, MillionValuesFitTheirDistributions) {
  const int kCount = 1000000;
  std::vector<double> normal(kCount), exponential(kCount);
  for (int i = 0; i < kCount; ++i) {
    normal[i] = NormalAt(2027u, static_cast<uint32_t>(i));
    exponential[i] = ExponentialAt(2027u, static_cast<uint32_t>(i));
  }
  EXPECT_LT(KolmogorovSmirnov(normal, [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }),
            1.9495);
  EXPECT_LT(KolmogorovSmirnov(exponential, [](double x) { return 1 - std::exp(-x); }), 1.9495);
  struct Moments {
    const char *name;
    const std::vector<double> &values;
    double mean, variance, fourth_central;
  };
  for (const Moments &m : {Moments{"normal", normal, 0, 1, 3}, Moments{"exponential", exponential, 1, 1, 9}}) {
    double sum = 0, squares = 0;
    for (const double v : m.values) sum += v;
    const double mean = sum / kCount;
    for (const double v : m.values) squares += (v - mean) * (v - mean);
    const double variance = squares / (kCount - 1);
    EXPECT_LT(std::fabs(mean - m.mean), 4 * std::sqrt(m.variance / kCount)) << m.name;
    EXPECT_LT(std::fabs(variance - m.variance),
              4 * std::sqrt((m.fourth_central - m.variance * m.variance) / kCount))
        << m.name;
  }
}

// The shared forms draw the sequence the keyed forms index: after the seed,
// the k-th NextNormal / NextExponential is NormalAt / ExponentialAt(seed,
// k - 1), two steps each, whatever the mix; and n counts modulo 2^31.
TEST(Distributions, SharedDrawsAreTheKeyedSequence) {
  const uint32_t seed = 0xC0FFEEu;
  SetGeneratorState(static_cast<int32_t>(seed));
  const uint32_t start = quarvel::testing::Position();
  for (uint32_t n = 0; n < 1000; ++n) {
    if (n % 3 == 0) {
      ASSERT_EQ(NextExponential(), ExponentialAt(seed, n)) << n;
    } else {
      ASSERT_EQ(NextNormal(), NormalAt(seed, n)) << n;
    }
  }
  EXPECT_EQ(quarvel::testing::Position() - start, 2000u);
  for (const uint32_t n : {0u, 1u, 12345u, 0x7FFFFFFFu}) {
    EXPECT_EQ(NormalAt(seed, n), NormalAt(seed, n + 0x80000000u)) << n;
    EXPECT_EQ(ExponentialAt(seed, n), ExponentialAt(seed, n + 0x80000000u)) << n;
  }
}

}  // namespace
