// SPDX-License-Identifier: MIT
// The maps of distributions.h. Every expression is evaluated as written:
// this file is compiled with -ffp-contract=off (and SSE2 arithmetic on
// 32-bit x86), so no compiler fuses a multiply and an add or keeps an
// intermediate in a wider register, and the results are the same bits on
// every platform.
#include "random/distributions.h"

#include <cmath>
#include <cstring>

#include "random/position.h"

namespace quarvel {

namespace {

// ln 2 in two parts: the high part's 32 significant bits make e * kLn2High
// exact for every exponent.
constexpr double kLn2High = 0x1.62e42feep-1;
constexpr double kLn2Low = 0x1.a39ef35793c76p-33;

// The bits of sqrt(2), the top of the reduced argument's range.
constexpr uint64_t kSqrt2Bits = 0x3FF6A09E667F3BCDull;

// 2 / (2j + 1) for j = 1 .. 11, each the double nearest it.
constexpr double kLogTerm[11] = {2.0 / 3,  2.0 / 5,  2.0 / 7,  2.0 / 9,  2.0 / 11, 2.0 / 13,
                                 2.0 / 15, 2.0 / 17, 2.0 / 19, 2.0 / 21, 2.0 / 23};

// Evaluates c[0] + c[1] x + ... + c[7] x^7 by Horner's rule from the top.
inline double Polynomial(const double (&c)[8], double x) {
  double sum = c[7];
  for (int j = 6; j >= 0; --j) sum = sum * x + c[j];
  return sum;
}

// AS 241's coefficients, numerator and denominator of each of its three
// ranges (denominators' constant terms are 1).
constexpr double kCentralNum[8] = {
    3.3871328727963666080e0,  1.3314166789178437745e+2, 1.9715909503065514427e+3,
    1.3731693765509461125e+4, 4.5921953931549871457e+4, 6.7265770927008700853e+4,
    3.3430575583588128105e+4, 2.5090809287301226727e+3};
constexpr double kCentralDen[8] = {
    1.0,                      4.2313330701600911252e+1, 6.8718700749205790830e+2,
    5.3941960214247511077e+3, 2.1213794301586595867e+4, 3.9307895800092710610e+4,
    2.8729085735721942674e+4, 5.2264952788528545610e+3};
constexpr double kNearNum[8] = {
    1.42343711074968357734e0, 4.63033784615654529590e0, 5.76949722146069140550e0,
    3.64784832476320460504e0, 1.27045825245236838258e0, 2.41780725177450611770e-1,
    2.27238449892691845833e-2, 7.74545014278341407640e-4};
constexpr double kNearDen[8] = {
    1.0,                      2.05319162663775882187e0, 1.67638483018380384940e0,
    6.89767334985100004550e-1, 1.48103976427480074590e-1, 1.51986665636164571966e-2,
    5.47593808499534494600e-4, 1.05075007164441684324e-9};
constexpr double kFarNum[8] = {
    6.65790464350110377720e0, 5.46378491116411436990e0, 1.78482653991729133580e0,
    2.96560571828504891230e-1, 2.65321895265761230930e-2, 1.24266094738807843860e-3,
    2.71155556874348757815e-5, 2.01033439929228813265e-7};
constexpr double kFarDen[8] = {
    1.0,                      5.99832206555887937690e-1, 1.36929880922735805310e-1,
    1.48753612908506148525e-2, 7.86869131145613259100e-4, 1.84631831751005468180e-5,
    1.42151175831644588870e-7, 2.04426310338993978564e-15};

// The 53-bit integer of the value whose two steps follow the state s.
inline uint64_t BitsAfter(uint32_t s) {
  const uint32_t first = Step(s);
  return Uniform53(first, Step(first));
}

}  // namespace

double Log(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  int e = static_cast<int>(bits >> 52) - 1023;
  // m in [1, 2): x's significand with the exponent of 1; above sqrt(2) it
  // is halved (the exponent of 1/2) and e counts one more.
  uint64_t m_bits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
  if (m_bits > kSqrt2Bits) {
    m_bits -= 0x0010000000000000ull;
    ++e;
  }
  double m;
  std::memcpy(&m, &m_bits, sizeof m);
  const double f = m - 1.0;
  const double s = f / (2.0 + f);
  const double z = s * s;
  double r = kLogTerm[10];
  for (int j = 9; j >= 0; --j) r = r * z + kLogTerm[j];
  r = r * z;
  const double half_square = 0.5 * f * f;
  const double log1p_f = f - (half_square - s * (half_square + r));
  const double de = static_cast<double>(e);
  return de * kLn2High + (de * kLn2Low + log1p_f);
}

double NormalFromBits(uint64_t k) {
  // q = p - 1/2 = (2k + 1 - 2^53) * 2^-54: an odd integer of at most 53
  // bits, so exact, and so is r = 1/2 - |q| = min(p, 1 - p).
  const double q = static_cast<double>(static_cast<int64_t>(2u * k + 1u) -
                                       (int64_t{1} << 53)) * 0x1p-54;
  const double abs_q = std::fabs(q);
  if (abs_q <= 0.425) {
    const double r = 0.180625 - q * q;
    return q * Polynomial(kCentralNum, r) / Polynomial(kCentralDen, r);
  }
  double r = std::sqrt(0.0 - Log(0.5 - abs_q));
  double z;
  if (r <= 5.0) {
    r = r - 1.6;
    z = Polynomial(kNearNum, r) / Polynomial(kNearDen, r);
  } else {
    r = r - 5.0;
    z = Polynomial(kFarNum, r) / Polynomial(kFarDen, r);
  }
  return q < 0.0 ? -z : z;
}

double ExponentialFromBits(uint64_t k) {
  // 0 - log(u) rather than -log(u), so that u = 1 gives +0.
  return 0.0 - Log(static_cast<double>(k + 1u) * 0x1p-53);
}

double NormalAt(uint32_t seed, uint32_t n) {
  return NormalFromBits(BitsAfter(KeyedGenerator(seed, 2u * n).State()));
}

double ExponentialAt(uint32_t seed, uint32_t n) {
  return ExponentialFromBits(BitsAfter(KeyedGenerator(seed, 2u * n).State()));
}

double ScaleNormal(double mean, double stddev, double z) { return mean + stddev * z; }

double ScaleExponential(double mean, double x) { return mean * x; }

double NextNormal() { return NormalFromBits(BitsAfter(ReserveRun(kDistributionSteps))); }

double NextExponential() {
  return ExponentialFromBits(BitsAfter(ReserveRun(kDistributionSteps)));
}

}  // namespace quarvel
