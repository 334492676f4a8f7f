// SPDX-License-Identifier: MIT
// Runs a body on several threads released together, so that their calls
// overlap as much as the machine allows rather than running one after the
// other as the threads happen to start.
#ifndef QUARVEL_TESTS_TEST_THREADS_H
#define QUARVEL_TESTS_TEST_THREADS_H

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

// Calls body(t) for t in [0, threads) on threads of their own, all
// waiting until every one has started; returns when all have finished.
inline void RunThreads(int threads, const std::function<void(int)> &body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&body, &ready, threads, t] {
      ready.fetch_add(1);
      while (ready.load() < threads) {
      }
      body(t);
    });
  }
  for (std::thread &th : pool) th.join();
}

#endif  // QUARVEL_TESTS_TEST_THREADS_H
