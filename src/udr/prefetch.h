// SPDX-License-Identifier: MIT
// A hint for the rows procedures, which many attachments call at once as a
// rule: ask for the generator position's cache line in the exclusive state
// before the snapshot of ReserveComputed, so that the compare-and-swap after
// it finds the line already owned rather than asking for it again to
// upgrade a shared copy, one more move of the line per attempt under
// contention. On one thread, where the line is already owned, the hint only
// costs, so the scalar functions do without it.
#ifndef QUARVEL_UDR_PREFETCH_H
#define QUARVEL_UDR_PREFETCH_H

#include "random/position.h"

namespace quarvel_udr {

// Whether this x86 processor has PREFETCHW (CPUID 0x80000001, ECX bit 8),
// read once when the module is loaded; false elsewhere.
extern const bool has_prefetch_for_write;

// The hint: no effect on values, nothing on processors without such a
// prefetch.
inline void PrefetchPositionForWrite() {
  const void *line = quarvel::PositionLineAddress();
#if defined(__x86_64__) || defined(__i386__)
  if (has_prefetch_for_write) {
    __asm__ volatile("prefetchw %0" : : "m"(*static_cast<const char *>(line)));
  }
#elif defined(__GNUC__)
  __builtin_prefetch(line, 1, 3);
#else
  (void)line;
#endif
}

}  // namespace quarvel_udr

#endif  // QUARVEL_UDR_PREFETCH_H
