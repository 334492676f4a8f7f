// SPDX-License-Identifier: MIT
// Fuzz target: drives the five exports of the built module, loaded with
// dlopen as a host loads it, through arbitrary sequences of calls with any
// 32-bit arguments. Every string call gets a buffer of exactly the size the
// header's contract requires for its arguments (tests/reference.h's
// qref_buffer_size), ending against an inaccessible page and with canaries
// on both sides, so one byte written too many faults or is caught. The
// tests' reference stepper (tests/reference.h), which shares nothing with
// the module, predicts every result; after each call the module's state is
// read back through GetRandom(0) (state * 2^-32, exact) and compared, so a
// step taken too many or too few is caught at the call that took it.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARVEL_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUARVEL_FUZZ_ASAN 1
#endif
#if defined(QUARVEL_FUZZ_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#include "clock_window.h"
#include "module_host.h"
#include "reference.h"
#if defined(QUARVEL_HAVE_KNOWN_ANSWERS)
#include "known_answers.h"
#endif

namespace {

// Strings longer than this are not requested: a call's time is
// proportional to its length. Argument values still range over all 32 bits;
// only calls whose drawn length exceeds this are left out (and counted).
constexpr uint32_t kMaxLength = 1u << 16;
constexpr size_t kMaxCalls = 256;            // per input
constexpr size_t kCanaryAfter = 4096;        // bytes checked past the zero byte
constexpr size_t kCanaryBefore = 64;         // bytes checked before the buffer
constexpr unsigned char kCanary = 0xA5;

// Reports a finding and aborts, which libFuzzer records as a crash with the
// input that caused it.
[[noreturn]] void Fail(const char *what, int32_t a, int32_t b) {
  std::fprintf(stderr, "quarvel_fuzz: %s (arguments %d, %d)\n", what, a, b);
  std::abort();
}

// size bytes whose last byte lies just below a PROT_NONE page. The mapping
// reserves address space only, so a buffer of 2 GiB costs nothing until its
// pages are written. The slack below the buffer in its first page is
// poisoned for AddressSanitizer.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(uint64_t size) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t body = (size + kCanaryBefore + page - 1) / page * page;
    length_ = static_cast<size_t>(body + page);
    void *m = mmap(nullptr, length_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) Fail("mmap failed", 0, 0);
    base_ = static_cast<unsigned char *>(m);
    if (mprotect(base_ + body, static_cast<size_t>(page), PROT_NONE) != 0) {
      Fail("mprotect failed", 0, 0);
    }
    data_ = base_ + (body - size);
    slack_ = static_cast<size_t>(body - size);
#if defined(QUARVEL_FUZZ_ASAN)
    ASAN_POISON_MEMORY_REGION(base_, slack_);
#endif
  }
  ~GuardedBuffer() {
#if defined(QUARVEL_FUZZ_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(base_, slack_);
#endif
    munmap(base_, length_);
  }
  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;

  unsigned char *data() const { return data_; }

  // The canary bytes just below the buffer, inside the poisoned slack; the
  // harness writes and reads them with the poison lifted for the moment.
  void SetBelow(bool check) const {
    unsigned char *below = data_ - kCanaryBefore;
#if defined(QUARVEL_FUZZ_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(below, kCanaryBefore);
#endif
    bool intact = true;
    for (size_t i = 0; i < kCanaryBefore; ++i) {
      if (check) intact = intact && below[i] == kCanary;
      below[i] = kCanary;
    }
#if defined(QUARVEL_FUZZ_ASAN)
    ASAN_POISON_MEMORY_REGION(below, kCanaryBefore);
#endif
    if (!intact) Fail("a byte below the buffer was written", 0, 0);
  }

 private:
  unsigned char *base_ = nullptr;
  unsigned char *data_ = nullptr;
  size_t length_ = 0;
  size_t slack_ = 0;
};

using StringFn = decltype(&RandomStr);

struct Harness {
  ModuleApi api;
  reference::Stepper ref;
  unsigned long long calls = 0;
  unsigned long long long_skipped = 0;

  // Reads the module's state through one fraction draw and compares it with
  // the reference's: any difference in the steps taken shows here.
  void CheckState(const char *after, int32_t a, int32_t b) {
    const double got = api.Get(0);
    if (got != ref.Fraction()) Fail(after, a, b);
  }

  // GetRandom: the result must be the reference's draw to the bit, a
  // fraction for range 0, an integer for any other range.
  void Draw(int32_t range) {
    ++calls;
    const double got = api.Get(range);
    const double want = range == 0 ? ref.Fraction() : static_cast<double>(ref.Int(range));
    if (got != want) Fail("GetRandom result differs", range, 0);
    CheckState("state differs after GetRandom", range, 0);
  }

  // SetRandSeed: returns its argument and takes no step.
  void Seed(int32_t seed) {
    ++calls;
    if (api.Seed(seed) != seed) Fail("SetRandSeed result differs", seed, 0);
    ref.state = static_cast<uint32_t>(seed);
    CheckState("state differs after SetRandSeed", seed, 0);
  }

  // The clock cannot be predicted, so the state is read back and checked
  // to be the milliseconds of the day between two readings taken around
  // the call.
  void Clock() {
    ++calls;
    const uint32_t before = qref_day_ms_now();
    if (api.init_random() != 0) Fail("InitRandom result differs", 0, 0);
    const uint32_t after = qref_day_ms_now();
    const auto next = static_cast<uint32_t>(api.Get(0) * 4294967296.0);
    if (!qref_in_clock_window(before, after, qref_unstep(next))) {
      Fail("InitRandom state is not the time of day", 0, 0);
    }
    ref.state = next;
  }

  // RandomStr, or RandomStrE when letters is set: the reference predicts
  // the length first, the buffer is mapped at the contract's size, and
  // afterwards the bytes, the zero byte, the untouched canaries and the
  // state must all agree. Costs one mapping and O(len).
  void String(bool letters, int32_t min, int32_t max) {
    reference::Stepper predict = ref;
    const uint32_t len = predict.Length(min, max);
    const uint64_t size = qref_buffer_size(min, max);
    if (uint64_t{len} + 1u > size) Fail("the reference outgrew the contract's size", min, max);
    if (len > kMaxLength) {
      ++long_skipped;
      return;
    }
    ++calls;
    std::string want(len, '\0');
    ref.Length(min, max);
    for (char &c : want) c = static_cast<char>(letters ? ref.Letter() : ref.High());

    GuardedBuffer buffer(size);
    unsigned char *out = buffer.data();
    const uint64_t after_end = std::min<uint64_t>(size, uint64_t{len} + 1u + kCanaryAfter);
    std::memset(out, kCanary, static_cast<size_t>(after_end));
    buffer.SetBelow(false);

    char *text = reinterpret_cast<char *>(out);
    const StringFn fn = letters ? api.random_str_e : api.random_str;
    if (fn(&min, &max, text) != text) Fail("string result is not the buffer", min, max);
    if (std::memcmp(text, want.data(), len) != 0) Fail("string bytes differ", min, max);
    if (out[len] != 0) Fail("no zero byte at the length", min, max);
    for (uint64_t i = uint64_t{len} + 1u; i < after_end; ++i) {
      if (out[i] != kCanary) Fail("a byte past the zero byte was written", min, max);
    }
    buffer.SetBelow(true);
    CheckState(letters ? "state differs after RandomStrE" : "state differs after RandomStr",
               min, max);
  }
};

// Hands out the input's bytes in order; zeros once it runs dry.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= uint32_t{Byte()} << (8 * i);
    return w;
  }
  // Any 32-bit value, biased toward the places where arithmetic goes wrong:
  // small values around 0 and the ends of the signed range.
  int32_t Int() {
    const uint8_t kind = Byte();
    const auto small = static_cast<int32_t>(Byte());
    switch (kind % 4) {
      case 0: return static_cast<int32_t>(Word());
      case 1: return small - 16;
      case 2: return INT32_MIN + small;
      default: return INT32_MAX - small;
    }
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

Harness *harness = nullptr;

// At exit: how many calls were checked and how many over-long strings were
// left out, for the fuzz run (cmake/scripts/fuzz-run.sh) to record.
void PrintFigures() {
  if (harness == nullptr) return;
  std::fprintf(stderr, "quarvel_fuzz: calls=%llu long_skipped=%llu\n", harness->calls,
               harness->long_skipped);
}

}  // namespace

#if defined(QUARVEL_HAVE_KNOWN_ANSWERS)
// The harness's reference stepper must give every line of the known-answer
// table (results and the state after): the stepper that judges the fuzzed
// calls is pinned to the known answers before the first input.
static void CheckKnownAnswers() {
  for (size_t r = 0; r < QUARVEL_KA_ROWS; ++r) {
    const quarvel_ka_row &row = quarvel_known_answers[r];
    reference::Stepper ref{row.seeded ? static_cast<uint32_t>(row.seed) : 0u};
    for (int i = 0; i < row.calls; ++i) {
      const quarvel_ka_call &c = row.call[i];
      if (c.function == QUARVEL_KA_GET_RANDOM) {
        if (ref.Get(c.a) != c.number) Fail("the reference misses a known answer", c.a, 0);
      } else {
        const std::string got = c.function == QUARVEL_KA_RANDOM_STR_E ? ref.StrE(c.a, c.b)
                                                                      : ref.Str(c.a, c.b);
        if (got != std::string(c.bytes, c.length)) {
          Fail("the reference misses a known answer", c.a, c.b);
        }
      }
    }
    if (ref.state != row.state_after) Fail("the reference misses a known state", 0, 0);
  }
}
#endif

// Loads the module once for the whole run and checks the fresh load.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  static ModuleHandle module;
  harness = new Harness{module.api(), reference::Stepper{}, 0, 0};
  // A fresh load starts at state 0: the first fraction is 2^-32.
  harness->CheckState("a fresh load is not at state 0", 0, 0);
#if defined(QUARVEL_HAVE_KNOWN_ANSWERS)
  CheckKnownAnswers();
#endif
  std::atexit(PrintFigures);
  return 0;
}

// One input: a sequence of calls from seed 0, each checked as it returns.
// A byte picks the call, the next bytes its arguments (see Input::Int).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Harness &h = *harness;
  Input in(data, size);
  h.Seed(0);
  for (size_t n = 0; n < kMaxCalls && !in.empty(); ++n) {
    switch (in.Byte() % 6) {
      case 0: h.Draw(in.Int()); break;
      case 1: h.Seed(in.Int()); break;
      case 2: h.Clock(); break;
      case 3: {
        const int32_t min = in.Int();
        h.String(false, min, in.Int());
        break;
      }
      case 4: {
        const int32_t min = in.Int();
        h.String(true, min, in.Int());
        break;
      }
      default: {
        // max close to min: the edge cases max == min and max == min + 1.
        const int32_t min = in.Int();
        const auto max = static_cast<int32_t>(static_cast<uint32_t>(min) + in.Byte() % 4u - 1u);
        h.String(in.Byte() % 2 != 0, min, max);
        break;
      }
    }
  }
  return 0;
}
