// SPDX-License-Identifier: MIT
// Load/unload soak: the module loaded, drawn from and unloaded many times
// in one process, as a host that attaches and detaches it over its lifetime
// does. Every load must start at state 0, every unload must unmap the
// module, and nothing may accumulate: the mappings, the virtual size and the
// open descriptors after the last thousand cycles equal those after the
// first thousand. The figures go to a file that scripts/reliability.sh
// prints.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

#include "known_answers.h"
#include "module_host.h"

namespace {

constexpr int kCycles = 10000;
constexpr int kWarmup = 1000;  // growth is measured from here to the end

// What the process holds: lines of /proc/self/maps, virtual size in pages
// (/proc/self/statm) and entries of /proc/self/fd. Each reading opens a file
// or directory, so it is taken only at the two measuring points.
struct Footprint {
  long maps = 0;
  long vm_pages = 0;
  long fds = 0;
};

Footprint Measure() {
  Footprint f;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) ++f.maps;
  std::ifstream("/proc/self/statm") >> f.vm_pages;
  if (DIR *dir = opendir("/proc/self/fd")) {
    while (const dirent *e = readdir(dir)) {
      if (e->d_name[0] != '.') ++f.fds;
    }
    closedir(dir);
    --f.fds;  // the descriptor of the listing itself
  }
  return f;
}

TEST(LoadSoak, EveryLoadStartsAtZeroAndNothingAccumulates) {
  const auto start = std::chrono::steady_clock::now();
  Footprint first;
  int fresh = 0, unmapped = 0;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    {
      ModuleHandle module;
      const ModuleApi &api = module.api();
      // The first three draws from state 0 (a known-answer line).
      const quarvel_ka_call *c = QUARVEL_KA_fresh_five_of_100->call;
      fresh += api.Get(c[0].a) == c[0].number && api.Get(c[1].a) == c[1].number &&
               api.Get(c[2].a) == c[2].number;
    }
    unmapped += !ModuleHandle::Loaded();
    if (cycle == kWarmup) first = Measure();
  }
  const Footprint last = Measure();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  EXPECT_EQ(fresh, kCycles) << "loads that did not start at state 0";
  EXPECT_EQ(unmapped, kCycles) << "unloads that left the module mapped";
  EXPECT_EQ(last.maps, first.maps) << "mappings grew";
  EXPECT_EQ(last.vm_pages, first.vm_pages) << "virtual size grew (pages)";
  EXPECT_EQ(last.fds, first.fds) << "descriptors leaked";

  std::ofstream out(QUARVEL_FIGURES_DIR "/load-soak.txt");
  out << "cycles=" << kCycles << "\nfresh_loads=" << fresh << "\nunmapped=" << unmapped
      << "\nmaps_growth=" << last.maps - first.maps
      << "\nvm_growth_pages=" << last.vm_pages - first.vm_pages
      << "\nfd_growth=" << last.fds - first.fds << "\nseconds=" << seconds << "\n";
}

}  // namespace
