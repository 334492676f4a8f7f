// Loads the built module the way a host does: dlopen by path, the five
// functions by name through dlsym, called through pointers of the exact C
// types of the public header.
#ifndef QUARVEL_TESTS_MODULE_HOST_H
#define QUARVEL_TESTS_MODULE_HOST_H

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "quarvel.h"

struct ModuleApi {
  decltype(&GetRandom) get_random = nullptr;
  decltype(&SetRandSeed) set_rand_seed = nullptr;
  decltype(&InitRandom) init_random = nullptr;
  decltype(&RandomStr) random_str = nullptr;
  decltype(&RandomStrE) random_str_e = nullptr;

  double Get(int32_t range) const { return get_random(&range); }
  int32_t Seed(int32_t seed) const { return set_rand_seed(&seed); }
  // The state, read off the next fraction draw (which takes one step).
  uint32_t NextState() const { return static_cast<uint32_t>(Get(0) * 4294967296.0); }
};

class ModuleHandle {
 public:
  explicit ModuleHandle(const char *path = QUARVEL_MODULE_PATH)
      : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    api_.get_random = Find<decltype(api_.get_random)>("GetRandom");
    api_.set_rand_seed = Find<decltype(api_.set_rand_seed)>("SetRandSeed");
    api_.init_random = Find<decltype(api_.init_random)>("InitRandom");
    api_.random_str = Find<decltype(api_.random_str)>("RandomStr");
    api_.random_str_e = Find<decltype(api_.random_str_e)>("RandomStrE");
  }
  ~ModuleHandle() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  ModuleHandle(const ModuleHandle &) = delete;
  ModuleHandle &operator=(const ModuleHandle &) = delete;

  const ModuleApi &api() const { return api_; }

  // Whether the module is mapped in this process at all.
  static bool Loaded(const char *path = QUARVEL_MODULE_PATH) {
    void *h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    dlclose(h);
    return true;
  }

 private:
  template <typename Fn>
  Fn Find(const char *name) {
    void *sym = dlsym(handle_, name);
    if (sym == nullptr) throw std::runtime_error(std::string("dlsym: ") + name);
    return reinterpret_cast<Fn>(sym);
  }

  void *handle_;
  ModuleApi api_;
};

#endif  // QUARVEL_TESTS_MODULE_HOST_H
