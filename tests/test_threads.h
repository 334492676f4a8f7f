// Runs a body on several threads released together, with the platform's
// own threads: std::thread, or CreateThread on Windows, where the MinGW
// toolchain's C++ library may have no std::thread.
#ifndef QUARVEL_TESTS_TEST_THREADS_H
#define QUARVEL_TESTS_TEST_THREADS_H

#include <atomic>
#include <functional>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <thread>
#endif

// Calls body(t) for t in [0, threads) on threads of their own, all
// waiting until every one has started; returns when all have finished.
inline void RunThreads(int threads, const std::function<void(int)> &body) {
  std::atomic<int> ready{0};
  struct Arg {
    const std::function<void(int)> *body;
    std::atomic<int> *ready;
    int threads;
    int index;
  };
  std::vector<Arg> args(static_cast<size_t>(threads));
  auto run = [](Arg &a) {
    a.ready->fetch_add(1);
    while (a.ready->load() < a.threads) {
    }
    (*a.body)(a.index);
  };
  for (int t = 0; t < threads; ++t) args[static_cast<size_t>(t)] = {&body, &ready, threads, t};
#if defined(_WIN32)
  struct Trampoline {
    static DWORD WINAPI Start(LPVOID p) {
      Arg &a = *static_cast<Arg *>(p);
      a.ready->fetch_add(1);
      while (a.ready->load() < a.threads) {
      }
      (*a.body)(a.index);
      return 0;
    }
  };
  (void)run;
  std::vector<HANDLE> handles;
  for (Arg &a : args) handles.push_back(CreateThread(nullptr, 0, Trampoline::Start, &a, 0, nullptr));
  for (HANDLE h : handles) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
#else
  std::vector<std::thread> pool;
  for (Arg &a : args) pool.emplace_back([&run, &a] { run(a); });
  for (std::thread &th : pool) th.join();
#endif
}

#endif  // QUARVEL_TESTS_TEST_THREADS_H
