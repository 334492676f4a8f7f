// A consumer that wants the module's sequences in-process: the installed
// generator library and the installed module, loaded with dlopen, give the
// same numbers and strings from a fresh load and after equal seeds.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "quarvel.h"
#include "random/generator.h"
#include "random/strings.h"

namespace {

decltype(&GetRandom) get_random = nullptr;
decltype(&SetRandSeed) set_rand_seed = nullptr;
decltype(&RandomStr) random_str = nullptr;
decltype(&RandomStrE) random_str_e = nullptr;

// Draws once from the module and once from the linked generator; reports a
// difference on stderr.
bool SameDraw(int32_t range, const char *what) {
  const double module = get_random(&range);
  const double linked = range == 0 ? quarvel::RandomFraction() : quarvel::RandomInt(range);
  if (module == linked) return true;
  std::fprintf(stderr, "%s, range %d: module %.17g, linked %.17g\n", what, range, module, linked);
  return false;
}

// One string call of each kind from the module and from the linked
// generator, for lengths min .. max - 1; reports a difference on stderr.
bool SameStrings(int32_t min, int32_t max) {
  char module[256];
  unsigned char linked[256];
  random_str(&min, &max, module);
  uint32_t len = quarvel::DrawHighString(min, max, linked);
  linked[len] = 0;
  bool same = std::strcmp(module, reinterpret_cast<char *>(linked)) == 0;
  random_str_e(&min, &max, module);
  len = quarvel::DrawLetterString(min, max, linked);
  linked[len] = 0;
  same = same && std::strcmp(module, reinterpret_cast<char *>(linked)) == 0;
  if (!same) std::fprintf(stderr, "strings %d..%d differ\n", min, max);
  return same;
}

}  // namespace

int main() {
  void *handle = dlopen(QUARVEL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "dlopen %s: %s\n", QUARVEL_MODULE_PATH, dlerror());
    return 1;
  }
  get_random = reinterpret_cast<decltype(get_random)>(dlsym(handle, "GetRandom"));
  set_rand_seed = reinterpret_cast<decltype(set_rand_seed)>(dlsym(handle, "SetRandSeed"));
  random_str = reinterpret_cast<decltype(random_str)>(dlsym(handle, "RandomStr"));
  random_str_e = reinterpret_cast<decltype(random_str_e)>(dlsym(handle, "RandomStrE"));
  if (get_random == nullptr || set_rand_seed == nullptr || random_str == nullptr ||
      random_str_e == nullptr) {
    std::fprintf(stderr, "missing export\n");
    return 1;
  }

  // Both start at state 0.
  static const int32_t kFresh[] = {0, 3, 86, 20, 27};
  const int32_t hundred = 100;
  for (int32_t want : kFresh) {
    const double module = get_random(&hundred);
    const int32_t linked = quarvel::RandomInt(hundred);
    if (module != want || linked != want) {
      std::fprintf(stderr, "fresh: module %.17g, linked %d, want %d\n", module, linked, want);
      return 1;
    }
  }

  static const int32_t kSeeds[] = {0, 1, -1, INT32_MIN, 123456789};
  static const int32_t kRanges[] = {0, 1, 7, 100, 1 << 30, INT32_MAX, -1};
  for (int32_t seed : kSeeds) {
    set_rand_seed(&seed);
    quarvel::SetGeneratorState(seed);
    for (int round = 0; round < 50; ++round) {
      for (int32_t range : kRanges) {
        if (!SameDraw(range, "seeded")) return 1;
      }
      if (!SameStrings(round % 7, 5 + 4 * round) || !SameStrings(round, round)) return 1;
    }
  }
  dlclose(handle);
  std::puts("random consumer: ok");
  return 0;
}
