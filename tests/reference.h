// SPDX-License-Identifier: MIT
/* The one reference for the tests and hosts: the generator and the string
 * functions written out one step at a time, sharing no code with the
 * library, and the buffer a string call needs. Every expectation that is
 * not a known answer from tests/known_answers.txt is computed here, and
 * every line of that table is checked against it by generator_test's
 * KnownAnswer tests (tests/known_answers.py, which writes the table's
 * generated files, reads QREF_MULTIPLIER below for the state one step after
 * a line). Plain C99 (static inline), so that the C hosts, the Windows host
 * and the C++ tests all use the same code; C++ gets a small wrapper,
 * reference::Stepper, at the end. */
#ifndef QUARVEL_TESTS_REFERENCE_H
#define QUARVEL_TESTS_REFERENCE_H

#include <stdint.h>

/* The generator's state. */
struct qref {
  uint32_t state;
};

/* The step's multiplier: a step takes s to s * QREF_MULTIPLIER + 1, modulo
 * 2^32. */
#define QREF_MULTIPLIER 134775813u

/* One step from s. */
static inline uint32_t qref_step(uint32_t s) { return s * QREF_MULTIPLIER + 1u; }

/* The multiplier's inverse modulo 2^32. An odd number is its own inverse
 * modulo 8, and each round of Newton's iteration doubles the bits that are
 * right: 3, 6, 12, 24, 48. */
static inline uint32_t qref_inverse_multiplier(void) {
  uint32_t x = QREF_MULTIPLIER;
  int i;
  for (i = 0; i < 4; ++i) x *= 2u - QREF_MULTIPLIER * x;
  return x;
}

/* The state one step before s: qref_unstep(qref_step(s)) == s. Recovers a
 * state that was set (by InitRandom, say) from the draw that followed it. */
static inline uint32_t qref_unstep(uint32_t s) { return (s - 1u) * qref_inverse_multiplier(); }

/* Steps and returns the new state. */
static inline uint32_t qref_next(struct qref *r) {
  r->state = qref_step(r->state);
  return r->state;
}

/* GetRandom(range) for range != 0: the top 32 bits of range * state, read
 * as signed. */
static inline int32_t qref_int(struct qref *r, int32_t range) {
  const uint64_t scaled = (uint64_t)(uint32_t)range * qref_next(r);
  return (int32_t)(uint32_t)(scaled >> 32);
}

/* GetRandom(0): the new state times 2^-32, exact. */
static inline double qref_fraction(struct qref *r) {
  return (double)qref_next(r) / 4294967296.0;
}

/* GetRandom(range) as the module returns it. */
static inline double qref_get_random(struct qref *r, int32_t range) {
  return range == 0 ? qref_fraction(r) : (double)qref_int(r, range);
}

/* The string frame with the library's rule for bad ranges: max < min or a
 * negative drawn length gives the empty string after the one length step. */
static inline uint32_t qref_length(struct qref *r, int32_t min, int32_t max) {
  const int32_t span = (int32_t)((uint32_t)max - (uint32_t)min);
  const int32_t len = (int32_t)((uint32_t)qref_int(r, span) + (uint32_t)min);
  return (max < min || len < 0) ? 0u : (uint32_t)len;
}

/* One character of RandomStr: 0xC0 + GetRandom(63). */
static inline unsigned char qref_high(struct qref *r) {
  return (unsigned char)(0xC0 + qref_int(r, 63));
}

/* One draw of RandomStrE's loop: 'A' + GetRandom(58), which may fall on one
 * of the six signs between 'Z' and 'a'. */
static inline int32_t qref_letter_draw(struct qref *r) { return 0x41 + qref_int(r, 58); }

/* Whether a letter draw is kept. */
static inline int qref_is_letter(int32_t b) { return b < 0x5B || b > 0x60; }

/* One character of RandomStrE, with its retries. */
static inline unsigned char qref_letter(struct qref *r) {
  for (;;) {
    const int32_t b = qref_letter_draw(r);
    if (qref_is_letter(b)) return (unsigned char)b;
  }
}

/* The longest string a RandomStr or RandomStrE call with (min, max) may
 * write, as include/quarvel.h promises it: max - 1 when max > min and
 * max > 0 (the maximum itself is never drawn), min when max == min >= 0,
 * and 0 otherwise (every drawn length is then 0 or negative, which gives
 * the empty string). qref_length never exceeds it. */
static inline uint32_t qref_longest(int32_t min, int32_t max) {
  if (max > min) return max > 0 ? (uint32_t)max - 1u : 0u;
  if (max == min) return min >= 0 ? (uint32_t)min : 0u;
  return 0u;
}

/* The buffer a host must supply for such a call: the longest string and its
 * zero byte. At most 2^31 bytes. */
static inline uint32_t qref_buffer_size(int32_t min, int32_t max) {
  return qref_longest(min, max) + 1u;
}

/* A whole RandomStr (letters == 0) or RandomStrE call: writes the string
 * and its zero byte to out, which must hold qref_buffer_size(min, max)
 * bytes, and returns the length. */
static inline uint32_t qref_string(struct qref *r, int letters, int32_t min, int32_t max,
                                   unsigned char *out) {
  const uint32_t len = qref_length(r, min, max);
  uint32_t i;
  for (i = 0; i < len; ++i) out[i] = letters ? qref_letter(r) : qref_high(r);
  out[len] = 0;
  return len;
}

#ifdef __cplusplus
#include <string>

namespace reference {

// The C reference as an object, for the C++ tests: Stepper{seed}.
struct Stepper : qref {
  Stepper(uint32_t seed = 0) : qref{seed} {}  // NOLINT: implicit by design

  uint32_t Next() { return qref_next(Self()); }
  int32_t Int(int32_t range) { return qref_int(Self(), range); }
  double Fraction() { return qref_fraction(Self()); }
  double Get(int32_t range) { return qref_get_random(Self(), range); }
  uint32_t Length(int32_t min, int32_t max) { return qref_length(Self(), min, max); }
  unsigned char High() { return qref_high(Self()); }
  unsigned char Letter() { return qref_letter(Self()); }
  std::string Str(int32_t min, int32_t max) { return String(false, min, max); }
  std::string StrE(int32_t min, int32_t max) { return String(true, min, max); }

 private:
  qref *Self() { return this; }
  std::string String(bool letters, int32_t min, int32_t max) {
    std::string s(Length(min, max), '\0');
    for (char &c : s) c = static_cast<char>(letters ? Letter() : High());
    return s;
  }
};

}  // namespace reference
#endif

#endif /* QUARVEL_TESTS_REFERENCE_H */
