// SPDX-License-Identifier: MIT
// The module's functions against the baselines, called the way a host
// calls them: through pointers from dlsym (the baselines through pointers
// as well), in a process that has started a thread.
//
// Names: Function/implementation[/length][/real_time/threads:N], where the
// implementation is
//   module    the shipped module, dispatching to the best fill it finds;
//   baseline  the same module built without run-time dispatch (SSE2 on
//             x86-64);
//   plain, locked, floor, cas  the baselines of baseline.h.
// bench/ratios.py turns the JSON output into the ratio table and the plot.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "baseline.h"
#include "module_host.h"

namespace {

using GetRandomFn = double (*)(const int32_t *);
using StringFn = char *(*)(const int32_t *, const int32_t *, char *);

// 8 and 16: short strings, where the reservation costs as much as the
// characters; 255 and up: where the fill's speed decides.
constexpr int32_t kLengths[] = {8, 16, 255, 4096, 32765};
constexpr int kManyThreads = 16;
constexpr int32_t kIntegerRange = 100;

struct Implementation {
  std::string name;
  GetRandomFn get_random;  // null where the family has none
  StringFn random_str;
  StringFn random_str_e;
};

void BenchGetRandom(benchmark::State &state, GetRandomFn fn) {
  const int32_t range = kIntegerRange;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(&range));
  }
  state.SetItemsProcessed(state.iterations());
}

// One string of exactly `length` characters per call (min = max = length).
void BenchString(benchmark::State &state, StringFn fn) {
  const auto length = static_cast<int32_t>(state.range(0));
  std::vector<char> buffer(static_cast<size_t>(length) + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(&length, &length, buffer.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * length);
}

// Each implementation writes the same strings as the plain baseline from
// the same state, so the measurements compare equal work.
bool SameOutput(const Implementation &impl, const ModuleApi &seeded_by) {
  for (StringFn fn : {impl.random_str, impl.random_str_e}) {
    StringFn ref = fn == impl.random_str ? bench_baseline::PlainRandomStr
                                         : bench_baseline::PlainRandomStrE;
    for (int32_t length : kLengths) {
      std::vector<char> got(static_cast<size_t>(length) + 1), want(got.size());
      seeded_by.Seed(12345);
      bench_baseline::Seed(12345);
      fn(&length, &length, got.data());
      ref(&length, &length, want.data());
      if (got != want) return false;
    }
  }
  return true;
}

void Register(const Implementation &impl) {
  if (impl.get_random != nullptr) {
    benchmark::RegisterBenchmark(("GetRandom/" + impl.name).c_str(), BenchGetRandom,
                                 impl.get_random)
        ->UseRealTime()
        ->Threads(1)
        ->Threads(kManyThreads);
  }
  const std::pair<const char *, StringFn> strings[] = {{"RandomStr/", impl.random_str},
                                                       {"RandomStrE/", impl.random_str_e}};
  for (const auto &[function, fn] : strings) {
    if (fn == nullptr) continue;
    auto *b = benchmark::RegisterBenchmark((function + impl.name).c_str(), BenchString, fn);
    for (int32_t length : kLengths) b->Arg(length);
  }
}

}  // namespace

int main(int argc, char **argv) {
  // A host is multi-threaded; some run-time libraries take shortcuts until
  // a first thread starts.
  std::thread([] {}).join();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::unique_ptr<ModuleHandle> module, baseline;
  try {
    module = std::make_unique<ModuleHandle>(QUARVEL_MODULE_PATH);
    baseline = std::make_unique<ModuleHandle>(QUARVEL_BASELINE_MODULE_PATH);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "quarvel_bench: %s\n", e.what());
    return 1;
  }
  const ModuleApi &m = module->api();
  const ModuleApi &b = baseline->api();
  const Implementation shipped{"module", m.get_random, m.random_str, m.random_str_e};
  const Implementation no_dispatch{"baseline", nullptr, b.random_str, b.random_str_e};
  const Implementation cas{"cas", nullptr, bench_baseline::CasRandomStr,
                           bench_baseline::CasRandomStrE};
  if (!SameOutput(shipped, m) || !SameOutput(no_dispatch, b) || !SameOutput(cas, m)) {
    std::fprintf(stderr, "quarvel_bench: an implementation's strings differ from plain\n");
    return 1;
  }
  Register(shipped);
  Register(no_dispatch);
  Register({"plain", bench_baseline::PlainGetRandom, bench_baseline::PlainRandomStr,
            bench_baseline::PlainRandomStrE});
  Register({"locked", bench_baseline::LockedGetRandom, nullptr, nullptr});
  Register({"floor", bench_baseline::FloorGetRandom, nullptr, nullptr});
  Register(cas);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
