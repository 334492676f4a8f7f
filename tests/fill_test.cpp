// SPDX-License-Identifier: MIT
// The character fills: every implementation built in, held byte for byte to
// the plain one-step loops, and (on Linux) the module's draw paths run where
// any allocation or system call would be caught.
#include <gtest/gtest.h>

// QUARVEL_FILL_ISOLATION: the build is native Linux (tests/CMakeLists.txt).
// Under qemu-user the seccomp filter would confine the emulator, not the
// module, so a cross build leaves these tests out.
#if defined(__linux__) && defined(QUARVEL_FILL_ISOLATION)
#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/seccomp.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "known_answers.h"
#include "quarvel.h"
#include "random/fill.h"
#include "random/fill_paths.h"
#include "random/fill_testing.h"
#include "reference.h"
#if defined(QUARVEL_FILL_ISOLATION)
#include "module_host.h"
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUARVEL_SANITIZER_OWNS_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QUARVEL_SANITIZER_OWNS_MALLOC 1
#endif
#endif

#if defined(QUARVEL_FILL_ISOLATION) && !defined(QUARVEL_SANITIZER_OWNS_MALLOC)
// Every allocation in this process, the loaded module's included: these
// definitions take the place of the C library's for the whole process.
namespace {
std::atomic<unsigned long> allocations{0};
}

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);

void *malloc(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void *calloc(size_t count, size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, n);
}
void *realloc(void *p, size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
void *aligned_alloc(size_t align, size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(align, n);
}
int posix_memalign(void **p, size_t align, size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  *p = __libc_memalign(align, n);
  return *p != nullptr ? 0 : ENOMEM;
}
}
#endif

namespace {

using namespace quarvel;

// The paths under test: each one built in, and the entry points the
// callers use (FillHighBytes chooses by length, then by processor).
std::vector<FillPath> PathsUnderTest() {
  std::vector<FillPath> paths(kFillPaths, kFillPaths + kFillPathCount);
  paths.push_back({"dispatched", [] { return true; }, FillHighBytes, FilterLetterDraws});
  return paths;
}

}  // namespace

namespace quarvel {
void PrintTo(const FillPath &p, std::ostream *os) { *os << p.name; }
}  // namespace quarvel

namespace {

class Path : public ::testing::TestWithParam<FillPath> {
 protected:
  void SetUp() override {
    if (!GetParam().supported()) GTEST_SKIP() << "this processor lacks " << GetParam().name;
  }
};

// Lengths that straddle every block size in use (8, 16, 32 and the groups of
// 8 inside them), with a random seed each; then random lengths up to 32,767.
struct FillRun {
  uint32_t seed;
  uint32_t n;
  uint32_t offset;  // the output's start inside the buffer: any alignment
};

std::vector<FillRun> Runs() {
  std::mt19937 rng(11);
  std::vector<FillRun> runs;
  auto add = [&](uint32_t seed, uint32_t n) {
    runs.push_back({seed, n, static_cast<uint32_t>(rng() % 64u)});
  };
  for (uint32_t n = 0; n <= 600; ++n) add(rng(), n);
  for (int i = 0; i < 200; ++i) add(rng(), static_cast<uint32_t>(rng() % 32768u));
  for (uint32_t n : {1023u, 1024u, 1025u, 4095u, 4096u, 4097u, 32765u, 32766u, 32767u}) {
    for (uint32_t seed : {0u, 1u, 0x80000000u, 0xFFFFFFFFu}) add(seed, n);
    add(rng(), n);
  }
  return runs;
}

constexpr unsigned char kCanary = 0xAA;
constexpr size_t kBufferSize = 32767 + 128;

// The bytes before the output and from out[n] on are the canary still.
void ExpectUntouchedOutside(const std::vector<unsigned char> &buf, const FillRun &r,
                            const char *what) {
  for (size_t i = 0; i < buf.size(); ++i) {
    if (i < r.offset || i >= r.offset + r.n) {
      ASSERT_EQ(buf[i], kCanary) << what << " wrote byte " << i << " outside [" << r.offset
                                 << ", " << r.offset + r.n << "), seed " << r.seed;
    }
  }
}

TEST_P(Path, HighBytesMatchThePlainLoop) {
  std::vector<unsigned char> got(kBufferSize), want(kBufferSize);
  for (const FillRun &r : Runs()) {
    std::fill(got.begin(), got.end(), kCanary);
    std::fill(want.begin(), want.end(), kCanary);
    GetParam().high_bytes(r.seed, got.data() + r.offset, r.n);
    FillHighBytesPlain(r.seed, want.data() + r.offset, r.n);
    ASSERT_EQ(got, want) << "seed " << r.seed << " n " << r.n;
  }
}

TEST_P(Path, LettersMatchThePlainLoop) {
  std::vector<unsigned char> got(kBufferSize), want(kBufferSize);
  for (const FillRun &r : Runs()) {
    std::fill(got.begin(), got.end(), kCanary);
    std::fill(want.begin(), want.end(), kCanary);
    const uint32_t kept = GetParam().letter_draws(r.seed, got.data() + r.offset, r.n);
    ASSERT_EQ(kept, FilterLetterDrawsPlain(r.seed, want.data() + r.offset, r.n))
        << "seed " << r.seed << " n " << r.n;
    // Bytes from out[kept] to out[n) are scratch the caller overwrites.
    ASSERT_TRUE(std::equal(got.begin() + r.offset, got.begin() + r.offset + kept,
                           want.begin() + r.offset))
        << "seed " << r.seed << " n " << r.n;
    ExpectUntouchedOutside(got, r, "letters");
  }
}

// A run where almost every draw is discarded: the filter's bookkeeping is
// at its most stretched, and a store past the kept bytes would be exposed.
TEST_P(Path, LettersSurviveLongRejectionStreaks) {
  // Seeds whose first draws fall in the gap, found by search over the plain
  // loop so that the fixture shows what it tests.
  std::vector<uint32_t> seeds;
  unsigned char scratch[8];
  for (uint32_t seed = 0; seeds.size() < 20; ++seed) {
    if (FilterLetterDrawsPlain(seed, scratch, 3) == 0) seeds.push_back(seed);
  }
  std::vector<unsigned char> got(kBufferSize), want(kBufferSize);
  for (uint32_t seed : seeds) {
    for (uint32_t n : {1u, 2u, 3u, 8u, 9u, 16u, 17u, 33u}) {
      const FillRun r{seed, n, 5};
      std::fill(got.begin(), got.end(), kCanary);
      const uint32_t kept = GetParam().letter_draws(seed, got.data() + r.offset, n);
      ASSERT_EQ(kept, FilterLetterDrawsPlain(seed, want.data() + r.offset, n));
      ASSERT_TRUE(std::equal(got.begin() + 5, got.begin() + 5 + kept, want.begin() + 5));
      ExpectUntouchedOutside(got, r, "letters");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllBuiltIn, Path, ::testing::ValuesIn(PathsUnderTest()),
                         [](const auto &info) { return std::string(info.param.name); });

#if defined(__x86_64__) && defined(__linux__)
// Whether the kernel reports AVX2 for this processor (and so lets programs
// use its registers), from /proc/cpuinfo rather than from the library's own
// check.
bool ProcessorHasAvx2() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.compare(0, 5, "flags") == 0) return (line + " ").find(" avx2 ") != std::string::npos;
  }
  ADD_FAILURE() << "no flags line in /proc/cpuinfo";
  return false;
}
#endif

// The path each platform must run: AVX2 on x86-64 Linux where the processor
// has it, else SSE2 on x86-64 (Windows x64 builds no AVX2 path) and on
// 32-bit x86 built with SSE2; the portable lanes everywhere else.
std::string PlatformPath() {
#if defined(__x86_64__) && defined(__linux__)
  return ProcessorHasAvx2() ? "avx2" : "sse2";
#elif defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
  return "sse2";
#else
  return "lanes";
#endif
}

TEST(Dispatch, ChoosesThePlatformsFastestPath) {
  EXPECT_EQ(ChosenFillPath().name, PlatformPath());
}

TEST(Fill, PlainLoopsMatchTheReference) {
  for (uint32_t seed : {0u, 3u, 12345u, 0xFFFFFFFFu}) {
    unsigned char out[300];
    reference::Stepper ref{seed};
    FillHighBytesPlain(seed, out, 300);
    for (unsigned char c : out) ASSERT_EQ(c, ref.High());
    reference::Stepper letters{seed};
    const uint32_t kept = FilterLetterDrawsPlain(seed, out, 300);
    uint32_t k = 0;
    for (int i = 0; i < 300; ++i) {
      const int32_t b = qref_letter_draw(&letters);
      if (qref_is_letter(b)) {
        ASSERT_EQ(out[k++], b);
      }
    }
    EXPECT_EQ(k, kept);
  }
}

#if defined(QUARVEL_FILL_ISOLATION)
// --- the module's draw paths under strict seccomp ---------------------------
//
// A child process loads the module, then enters SECCOMP_MODE_STRICT, where
// any system call but read, write, _exit and sigreturn kills it, and calls
// every function but InitRandom (which reads the clock). It reports through
// its exit status: 0 when every call ran without allocating and the strings
// hold their known answers.

enum class ChildWork { kDraws, kSystemCall, kAllocation };

constexpr int kExitAllocated = 12;

#if !defined(QUARVEL_SANITIZER_OWNS_MALLOC)

constexpr int kExitLoadFailed = 10;
constexpr int kExitNoSeccomp = 11;
constexpr int kExitWrongAnswer = 13;

char buffer[32766];
void *volatile allocated;

[[noreturn]] void Exit(int code) {
  syscall(SYS_exit, code);
  __builtin_unreachable();
}

// Every exported draw path: both number draws, string lengths on both sides
// of each block size up to the longest, a random length, and ranges that
// give the empty string. Returns whether the known answers came out.
// One string call of a known-answer line from seed 0: whether it gave the
// line's bytes and its zero byte.
bool KnownString(const ModuleApi &m, const quarvel_ka_row &row) {
  const quarvel_ka_call &c = row.call[0];
  m.Seed(0);
  (c.function == QUARVEL_KA_RANDOM_STR ? m.random_str : m.random_str_e)(&c.a, &c.b, buffer);
  return std::memcmp(buffer, c.bytes, c.length) == 0 && buffer[c.length] == 0;
}

bool DrawEverything(const ModuleApi &m) {
  int32_t five = 5;
  const bool letters_ok = KnownString(m, *QUARVEL_KA_fresh_letters_5_to_10);
  const bool high_ok = KnownString(m, *QUARVEL_KA_fresh_high_5_to_10);
  for (int32_t range : {0, 1, 100, -1, INT32_MAX}) m.Get(range);
  for (int32_t len : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 255, 4096, 32765}) {
    m.random_str(&len, &len, buffer);
    m.random_str_e(&len, &len, buffer);
  }
  int32_t lo = 0, hi = 32766, neg = -5;
  m.random_str(&lo, &hi, buffer);
  m.random_str_e(&lo, &hi, buffer);
  m.random_str(&hi, &lo, buffer);
  m.random_str_e(&neg, &five, buffer);
  return letters_ok && high_ok;
}

[[noreturn]] void RunChild(ChildWork work) {
  ModuleHandle *module = nullptr;
  try {
    module = new ModuleHandle();
  } catch (...) {
    Exit(kExitLoadFailed);
  }
  // A freed block that a later malloc can reuse without a system call, so
  // the allocation control below is counted rather than killed.
  std::free(std::malloc(64));
  const unsigned long before = allocations.load();
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) Exit(kExitNoSeccomp);
  bool answers_ok = true;
  switch (work) {
    case ChildWork::kDraws:
      answers_ok = DrawEverything(module->api());
      break;
    case ChildWork::kSystemCall:
      syscall(SYS_getppid);
      break;
    case ChildWork::kAllocation:
      allocated = std::malloc(64);
      break;
  }
  if (allocations.load() != before) Exit(kExitAllocated);
  Exit(answers_ok ? 0 : kExitWrongAnswer);
}

#endif

// What became of a child: its exit code, or -signal if a signal ended it.
int RunInChild(ChildWork work) {
#if defined(QUARVEL_SANITIZER_OWNS_MALLOC)
  (void)work;
  return -1;
#else
  const pid_t pid = fork();
  if (pid == 0) RunChild(work);
  EXPECT_GT(pid, 0) << std::strerror(errno);
  if (pid <= 0) return -1;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "child timed out";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

struct IsolationCase {
  const char *name;
  ChildWork work;
  int outcome;  // exit code, or -signal
};

void PrintTo(const IsolationCase &c, std::ostream *os) { *os << c.name; }

// The two controls show that the harness catches what it looks for.
const IsolationCase kIsolation[] = {
    {"DrawsMakeNoSystemCallAndNoAllocation", ChildWork::kDraws, 0},
    {"ControlSystemCallIsKilled", ChildWork::kSystemCall, -SIGKILL},
    {"ControlAllocationIsCounted", ChildWork::kAllocation, kExitAllocated},
};

class Isolation : public ::testing::TestWithParam<IsolationCase> {};

TEST_P(Isolation, ChildOutcome) {
#if defined(QUARVEL_SANITIZER_OWNS_MALLOC)
  GTEST_SKIP() << "the sanitizer's allocator and system calls are its own";
#endif
  EXPECT_EQ(RunInChild(GetParam().work), GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(Module, Isolation, ::testing::ValuesIn(kIsolation),
                         [](const auto &info) { return std::string(info.param.name); });
#endif  // QUARVEL_FILL_ISOLATION

}  // namespace
