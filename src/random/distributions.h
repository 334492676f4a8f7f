// SPDX-License-Identifier: MIT
// Normal and exponential values from the generator's steps, fixed to the
// bit on every platform: IEEE 754 binary64 operations only, in the order
// written, with the module's own logarithm (no C library log, exp, sin or
// cos, whose results differ between libraries) and std::sqrt, which IEEE 754
// rounds correctly. distributions.cpp is compiled without contraction into
// fused multiply-adds and, on 32-bit x86, with SSE2 arithmetic instead of
// the x87's wider registers (src/CMakeLists.txt).
//
// Each value takes two steps: a 53-bit integer k from their high bits, then
// the inverse distribution function at a point that k gives exactly.
#ifndef QUARVEL_RANDOM_DISTRIBUTIONS_H
#define QUARVEL_RANDOM_DISTRIBUTIONS_H

#include <cstdint>

namespace quarvel {

// The steps each value takes.
constexpr uint32_t kDistributionSteps = 2;

// Upper bounds of what the maps give, for a caller that refuses scales that
// could overflow before drawing: |NormalFromBits(k)| <= kNormalBound and
// ExponentialFromBits(k) <= kExponentialBound for every k (the extremes are
// about 8.29 and 53 ln 2 = 36.74; the unit tests hold the bounds to them).
constexpr double kNormalBound = 8.5;
constexpr double kExponentialBound = 37.0;

// The natural logarithm of a positive, finite, normal x: x = 2^e * m with m
// in [sqrt(2)/2, sqrt(2)) taken from x's bits, f = m - 1 (exact), s = f / (2
// + f), and log(1 + f) = f - (f^2/2 - s * (f^2/2 + R)) with R = the sum of
// (2 / (2j + 1)) * s^(2j), j = 1 .. 11 (|s| < 0.1716, so the next term is
// below 2^-60 of the result); e * ln 2 in two parts. Within about one unit
// in the last place.
double Log(double x);

// The 53-bit integer of two consecutive states: the high 27 bits of the
// first, then the high 26 bits of the second.
constexpr uint64_t Uniform53(uint32_t first, uint32_t second) {
  return (uint64_t{first >> 5} << 26) | (second >> 6);
}

// The standard normal value of k (k < 2^53): the inverse normal
// distribution function at p = (k + 1/2) * 2^-53, by Wichura's algorithm
// AS 241 (PPND16, Applied Statistics 37(3), 1988), from q = p - 1/2 and
// r = min(p, 1 - p), both exact. Symmetric: k and 2^53 - 1 - k give values
// of opposite sign and equal size.
double NormalFromBits(uint64_t k);

// The standard exponential value of k (k < 2^53): -log(u) for u = (k + 1) *
// 2^-53 in (0, 1], exact; 0 for the largest k, at most 53 ln 2.
double ExponentialFromBits(uint64_t k);

// The standard normal value of the (n + 1)-th pair of steps after the state
// seed, in O(1): the states 2n + 1 and 2n + 2 steps after seed, the next
// two draws of a KeyedGenerator 2n steps after it.
// n counts modulo 2^31 (two steps a value, over the period 2^32). Touches
// no shared state.
double NormalAt(uint32_t seed, uint32_t n);

// The same for the standard exponential value.
double ExponentialAt(uint32_t seed, uint32_t n);

// A standard value scaled: mean + stddev * z, and mean * x, rounded once
// each as written. Here rather than at the caller, whose file may be
// compiled with contraction, which would fuse the first into one
// multiply-add on CPUs that have one and change its last bit.
double ScaleNormal(double mean, double stddev, double z);
double ScaleExponential(double mean, double x);

// Reserves two steps of the shared generator and maps them: the next value
// of the sequence that NormalAt / ExponentialAt index.
double NextNormal();
double NextExponential();

}  // namespace quarvel

#endif  // QUARVEL_RANDOM_DISTRIBUTIONS_H
