// SPDX-License-Identifier: MIT
// What the processor offers the fill paths chosen at run time, asked once
// by the dispatcher (see fill_paths.h for why this has a file of its own).
#include "random/fill_paths.h"

namespace quarvel {

#if defined(QUARVEL_FILL_AVX2)
bool Avx2Supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace quarvel
