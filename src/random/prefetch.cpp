// The processor check behind PrefetchPositionForWrite, in a file of its own:
// a module links it from the static library only when it calls the
// prefetch, so the legacy module, which never does, carries neither the
// flag nor the start-up code that sets it.
#include "random/position.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#endif

namespace quarvel {
namespace detail {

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

// Set by the module's start-up code; no call can come before it.
const bool has_prefetch_for_write = HasPrefetchForWrite();

}  // namespace detail
}  // namespace quarvel
