// An independent reference for the tests: the generator and the string
// functions written out one step at a time, sharing no code with the
// library. Every expectation that is not a literal known answer is computed
// here.
#ifndef QUARVEL_TESTS_REFERENCE_H
#define QUARVEL_TESTS_REFERENCE_H

#include <cstdint>
#include <string>

namespace reference {

struct Stepper {
  uint32_t state = 0;

  uint32_t Next() {
    state = state * 134775813u + 1u;
    return state;
  }
  int32_t Int(int32_t range) {
    const uint64_t r = static_cast<uint32_t>(range);
    return static_cast<int32_t>(static_cast<uint32_t>((r * Next()) >> 32));
  }
  double Fraction() { return static_cast<double>(Next()) / 4294967296.0; }

  // The string frame with the library's rule for bad ranges: max < min or a
  // negative drawn length gives the empty string after one step.
  uint32_t Length(int32_t min, int32_t max) {
    const int32_t span = static_cast<int32_t>(static_cast<uint32_t>(max) -
                                              static_cast<uint32_t>(min));
    const int32_t len = static_cast<int32_t>(static_cast<uint32_t>(Int(span)) +
                                             static_cast<uint32_t>(min));
    return (max < min || len < 0) ? 0u : static_cast<uint32_t>(len);
  }
  // One character of RandomStr, and one of RandomStrE with its retries.
  unsigned char High() { return static_cast<unsigned char>(0xC0 + Int(63)); }
  unsigned char Letter() {
    for (;;) {
      const int32_t b = 0x41 + Int(58);
      if (b < 0x5B || b > 0x60) return static_cast<unsigned char>(b);
    }
  }
  std::string Str(int32_t min, int32_t max) {
    std::string s(Length(min, max), '\0');
    for (char &c : s) c = static_cast<char>(High());
    return s;
  }
  std::string StrE(int32_t min, int32_t max) {
    std::string s(Length(min, max), '\0');
    for (char &c : s) c = static_cast<char>(Letter());
    return s;
  }
};

}  // namespace reference

#endif  // QUARVEL_TESTS_REFERENCE_H
