// SPDX-License-Identifier: MIT
// Loads the built module the way a host does: by path (dlopen, or
// LoadLibrary on Windows), the five functions by name (dlsym,
// GetProcAddress), called through pointers of the exact C types of the
// public header.
#ifndef QUARVEL_TESTS_MODULE_HOST_H
#define QUARVEL_TESTS_MODULE_HOST_H

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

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
  explicit ModuleHandle(const char *path = QUARVEL_MODULE_PATH) : handle_(Open(path)) {
    if (handle_ == nullptr) throw std::runtime_error("cannot load " + std::string(path) + ": " + Error());
    api_.get_random = Find<decltype(api_.get_random)>("GetRandom");
    api_.set_rand_seed = Find<decltype(api_.set_rand_seed)>("SetRandSeed");
    api_.init_random = Find<decltype(api_.init_random)>("InitRandom");
    api_.random_str = Find<decltype(api_.random_str)>("RandomStr");
    api_.random_str_e = Find<decltype(api_.random_str_e)>("RandomStrE");
  }
  ~ModuleHandle() {
    if (handle_ != nullptr) Close(handle_);
  }
  ModuleHandle(const ModuleHandle &) = delete;
  ModuleHandle &operator=(const ModuleHandle &) = delete;

  const ModuleApi &api() const { return api_; }

  // Whether the module is mapped in this process at all.
  static bool Loaded(const char *path = QUARVEL_MODULE_PATH) {
#if defined(_WIN32)
    return GetModuleHandleA(NativePath(path).c_str()) != nullptr;
#else
    void *h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    dlclose(h);
    return true;
#endif
  }

 private:
#if defined(_WIN32)
  using Handle = HMODULE;
  // The build passes a path with forward slashes; Windows wants backslashes
  // (a path without a drive letter means the current drive's root).
  static std::string NativePath(const char *path) {
    std::string p(path);
    for (char &c : p) {
      if (c == '/') c = '\\';
    }
    return p;
  }
  static Handle Open(const char *path) { return LoadLibraryA(NativePath(path).c_str()); }
  static void Close(Handle h) { FreeLibrary(h); }
  static std::string Error() { return "error " + std::to_string(GetLastError()); }
  void *Symbol(const char *name) const {
    // FARPROC to void * by way of the generic function pointer type.
    return reinterpret_cast<void *>(
        reinterpret_cast<void (*)()>(GetProcAddress(handle_, name)));
  }
#else
  using Handle = void *;
  static Handle Open(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
  static void Close(Handle h) { dlclose(h); }
  static std::string Error() {
    const char *e = dlerror();
    return e != nullptr ? e : "unknown error";
  }
  void *Symbol(const char *name) const { return dlsym(handle_, name); }
#endif

  template <typename Fn>
  Fn Find(const char *name) {
    void *sym = Symbol(name);
    if (sym == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<Fn>(sym);
  }

  Handle handle_;
  ModuleApi api_;
};

#endif  // QUARVEL_TESTS_MODULE_HOST_H
