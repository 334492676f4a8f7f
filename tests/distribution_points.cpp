// SPDX-License-Identifier: MIT
// Prints the module's normal and exponential values at 10,000 points, one
// line each: k, NormalFromBits(k) and ExponentialFromBits(k) in C99 hex
// (exact), for tests/distributions_reference.py to hold against mpmath.
// The points, all distinct: 6,000 spread evenly over every k, and 2,000 in
// each tail at geometric steps from the extreme k = 0 (p = 2^-54) and
// k = 2^53 - 1 up to the middle, so that each branch of AS 241 and the
// smallest arguments of the logarithm are in.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "random/distributions.h"

int main() {
  const uint64_t top = (uint64_t{1} << 53) - 1;
  auto print = [](uint64_t k) {
    std::printf("%llu %a %a\n", static_cast<unsigned long long>(k), quarvel::NormalFromBits(k),
                quarvel::ExponentialFromBits(k));
  };
  for (uint64_t j = 0; j < 6000; ++j) print(j * (top / 6000) + 12345u);
  for (int j = 0; j < 2000; ++j) {
    // 2^(52 j / 2000) - 1 + j: increasing, so every point is new, from 0
    // up to about 2^52.
    const auto k = static_cast<uint64_t>(std::exp2(52.0 * j / 2000)) - 1u + static_cast<uint64_t>(j);
    print(k);
    print(top - k);
  }
  return 0;
}
