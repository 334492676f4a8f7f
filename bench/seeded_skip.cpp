// SPDX-License-Identifier: MIT
// How long the seeded rows procedures' skip takes at its limit: for each
// alphabet and a range of lengths, SkipHighRows or SkipLetterRows over as
// many rows as SkipLimit allows for those lengths, timed in rounds. The
// slowest case is the worst wait a fetch can impose on a server thread
// before the engine can cancel the statement (docs/reproducible.md).
//
//   seeded_skip [ROUNDS [DIVISOR]]
//       ROUNDS rounds (default 5) of every case, the cases alternated
//       within each round; each case skips SkipLimit / DIVISOR rows
//       (default 1: the limit itself; a larger one for a quick check that
//       the program runs). Prints, per case, the rows, the median time
//       with the fastest and slowest round, and the time per row.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "random/rows.h"
#include "random/strings.h"

namespace {

using quarvel::RowArguments;

struct Case {
  const char *procedure;
  quarvel::RowSkipper skip;
  int32_t min_length, max_length;
};

// Short and long lengths of both alphabets, up to the longest strings a
// VARCHAR(32765) result allows; none of them with a fixed step count.
const Case kCases[] = {
    {"SeededRows", quarvel::SkipHighRows, 0, 2},
    {"SeededRows", quarvel::SkipHighRows, 5, 10},
    {"SeededRows", quarvel::SkipHighRows, 0, 256},
    {"SeededRows", quarvel::SkipHighRows, 0, 32766},
    {"SeededRowsE", quarvel::SkipLetterRows, 0, 2},
    {"SeededRowsE", quarvel::SkipLetterRows, 5, 10},
    {"SeededRowsE", quarvel::SkipLetterRows, 0, 256},
    {"SeededRowsE", quarvel::SkipLetterRows, 255, 256},
    {"SeededRowsE", quarvel::SkipLetterRows, 0, 32766},
    {"SeededRowsE", quarvel::SkipLetterRows, 32764, 32765},
};

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const uint64_t divisor = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  if (rounds < 1 || divisor < 1) {
    std::fprintf(stderr, "usage: seeded_skip [ROUNDS [DIVISOR]]\n");
    return 2;
  }
  constexpr size_t kCount = sizeof kCases / sizeof kCases[0];
  std::vector<double> seconds[kCount];
  static volatile uint32_t sink = 0;  // keeps every skip's result alive
  std::printf("seeded_skip: %d rounds, %u CPUs, load average %s before\n", rounds,
              std::thread::hardware_concurrency(), LoadAverage().c_str());
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < kCount; ++i) {
      const Case &c = kCases[i];
      const RowArguments args{0, c.min_length, c.max_length};
      const uint64_t rows =
          quarvel::SkipLimit(quarvel::LongestString(c.min_length, c.max_length)) / divisor;
      const auto t0 = std::chrono::steady_clock::now();
      sink = sink + c.skip(quarvel::PositionOf(static_cast<uint32_t>(round)), rows, args);
      seconds[i].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::printf("\n%-12s %-14s %12s %10s %22s %10s\n", "procedure", "lengths", "rows skipped",
              "median s", "[fastest - slowest]", "ns/row");
  double worst = 0;
  size_t worst_case = 0;
  for (size_t i = 0; i < kCount; ++i) {
    const Case &c = kCases[i];
    std::vector<double> s = seconds[i];
    std::sort(s.begin(), s.end());
    const size_t mid = s.size() / 2;
    const double median = s.size() % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
    const uint64_t rows =
        quarvel::SkipLimit(quarvel::LongestString(c.min_length, c.max_length)) / divisor;
    const std::string lengths =
        "(" + std::to_string(c.min_length) + ", " + std::to_string(c.max_length) + ")";
    std::printf("%-12s %-14s %12llu %10.3f   [%7.3f - %7.3f] %10.1f\n", c.procedure,
                lengths.c_str(), static_cast<unsigned long long>(rows), median, s.front(),
                s.back(), rows ? median * 1e9 / static_cast<double>(rows) : 0.0);
    if (median > worst) {
      worst = median;
      worst_case = i;
    }
  }
  std::printf("\nslowest: %s with lengths (%d, %d), %.3f s (median); load average %s after\n",
              kCases[worst_case].procedure, kCases[worst_case].min_length,
              kCases[worst_case].max_length, worst, LoadAverage().c_str());
  return 0;
}
