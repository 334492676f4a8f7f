// SPDX-License-Identifier: MIT
// Values keyed by a caller's seed and a row's key or index, from no shared
// state: a permutation of 0 .. size - 1 (unique keys, shuffles) and a
// fraction per 64-bit key (samples that depend only on the key). Every bit
// comes from generator states reached from the seed by constant-time jumps
// (KeyedGenerator), so the results are fixed to the bit on every platform and
// another implementation can reproduce them from docs/reproducible.md.
#ifndef QUARVEL_RANDOM_KEYED_H
#define QUARVEL_RANDOM_KEYED_H

#include <cstdint>

namespace quarvel {

// The rounds of every Feistel pass below.
constexpr unsigned kFeistelRounds = 6;

// The largest size PermuteAt takes: 2^62, a width of 62 bits, two halves of
// 31 bits, so that a half is always a jump distance below 2^31.
constexpr uint64_t kPermuteMaxSize = uint64_t{1} << 62;

// One pass of the balanced Feistel network over 2 * half_bits bits (half_bits
// 1 to 32) keyed by seed: x = L * 2^half_bits + R, and each round r maps
// (L, R) to (R, L xor F(r, R)). A bijection of 0 .. 2^(2 * half_bits) - 1
// for every seed and width; x must be below that. O(kFeistelRounds).
uint64_t FeistelPass(uint32_t seed, unsigned half_bits, uint64_t x);

// The 64-bit mixing of a key under a seed: the 64-bit Feistel pass (halves
// of 32 bits) of the key's bit pattern. A bijection of all 2^64 patterns.
uint64_t MixKey(uint32_t seed, uint64_t key);

// The key's fraction under the seed, in [0, 1 - 2^-53]: the high 53 bits of
// MixKey times 2^-53, exact in binary64. InSample is fraction < p.
double SampleFraction(uint32_t seed, uint64_t key);

// Whether the key is in the sample of fraction p under the seed:
// SampleFraction(seed, key) < p. The samples of one seed are nested: a key in
// the sample of p is in that of every larger p; p = 0 takes no key, p = 1
// every key.
inline bool InSample(uint32_t seed, uint64_t key, double p) {
  return SampleFraction(seed, key) < p;
}

// Index i's place in the permutation of 0 .. size - 1 chosen by seed: the
// Feistel pass over the smallest even width that holds size - 1 (at least
// 2 bits), applied again while the value is not below size (cycle-walking:
// about 2^width / size passes on average, at most 4, since the width's span
// is at most 4 * size). The caller must ensure 1 <= size <= kPermuteMaxSize and i < size.
uint64_t PermuteAt(uint32_t seed, uint64_t i, uint64_t size);

}  // namespace quarvel

#endif  // QUARVEL_RANDOM_KEYED_H
