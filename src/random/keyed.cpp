// SPDX-License-Identifier: MIT
// The Feistel network of keyed.h and what is built on it. Integer
// arithmetic only: the results depend on nothing but the generator's steps.
#include "random/keyed.h"

#include "random/position.h"

namespace quarvel {

namespace {

// The round keys of the passes of half width h: key r is the state
// 8 * h + r + 1 steps after the seed, so that each width and round has a
// state of its own (r < 8) and a change of seed changes them all. Made
// once per call, since a cycle-walk repeats the pass with the same keys.
struct RoundKeys {
  uint32_t key[kFeistelRounds];
};

inline RoundKeys MakeRoundKeys(uint32_t seed, unsigned half_bits) {
  RoundKeys keys{};
  keys.key[0] = KeyedGenerator(seed, 8u * half_bits + 1u).State();
  for (unsigned r = 1; r < kFeistelRounds; ++r) keys.key[r] = Step(keys.key[r - 1]);
  return keys;
}

// The round function: the state t reached from the round key by v steps
// (v < 2^32, so every v reaches its own t), then the state that many steps
// after t as t rotated by 16 bits; its high half_bits bits, the LCG's
// strongest, are the result. The rotation matters: the LCG carries a bit
// only upwards, so with t itself as the distance a change of t's top bit
// (2^31 steps, which change the top bit alone) cancels out, and seeds that
// differ only there would choose the same permutation.
inline uint32_t Round(uint32_t key, unsigned half_bits, uint32_t v) {
  const uint32_t t = KeyedGenerator(key, v).State();
  return KeyedGenerator(t, (t >> 16) | (t << 16)).State() >> (32u - half_bits);
}

// The pass of FeistelPass with its keys made.
inline uint64_t Pass(const RoundKeys &keys, unsigned half_bits, uint64_t x) {
  const uint64_t mask = (uint64_t{1} << half_bits) - 1u;
  uint32_t left = static_cast<uint32_t>(x >> half_bits);
  uint32_t right = static_cast<uint32_t>(x & mask);
  for (unsigned r = 0; r < kFeistelRounds; ++r) {
    const uint32_t next = left ^ Round(keys.key[r], half_bits, right);
    left = right;
    right = next;
  }
  return (uint64_t{left} << half_bits) | right;
}

}  // namespace

uint64_t FeistelPass(uint32_t seed, unsigned half_bits, uint64_t x) {
  return Pass(MakeRoundKeys(seed, half_bits), half_bits, x);
}

uint64_t MixKey(uint32_t seed, uint64_t key) { return FeistelPass(seed, 32, key); }

double SampleFraction(uint32_t seed, uint64_t key) {
  return static_cast<double>(MixKey(seed, key) >> 11) * 0x1p-53;
}

uint64_t PermuteAt(uint32_t seed, uint64_t i, uint64_t size) {
  unsigned bits = 0;  // the bits of size - 1
  for (uint64_t top = size - 1u; top != 0; top >>= 1) ++bits;
  const unsigned half_bits = bits <= 2 ? 1u : (bits + 1u) / 2u;
  const RoundKeys keys = MakeRoundKeys(seed, half_bits);
  uint64_t x = i;
  do {
    x = Pass(keys, half_bits, x);
  } while (x >= size);
  return x;
}

}  // namespace quarvel
