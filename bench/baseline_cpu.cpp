// SPDX-License-Identifier: MIT
// The processor as the benchmark's baseline module sees it: one without
// AVX2, so that its dispatcher takes the widest path that every processor
// of the target runs. Linked in place of src/random/fill_cpu.cpp.
#include "random/fill_paths.h"

namespace quarvel {

#if defined(QUARVEL_FILL_AVX2)
bool Avx2Supported() { return false; }
#endif

}  // namespace quarvel
