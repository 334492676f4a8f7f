// SPDX-License-Identifier: MIT
// The processor check behind PrefetchPositionForWrite, run by the module's
// start-up code.
#include "udr/prefetch.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#endif

namespace quarvel_udr {

namespace {

bool HasPrefetchForWrite() {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PRFCHW) != 0;
#else
  return false;
#endif
}

}  // namespace

// Set when the module is loaded; no call can come before it.
const bool has_prefetch_for_write = HasPrefetchForWrite();

}  // namespace quarvel_udr
