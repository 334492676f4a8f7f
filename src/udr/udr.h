// What every file of the UDR module includes first: Firebird's C++ UDR
// API, with errors reported by exception (ThrowStatusWrapper), as the
// FB_UDR_* routine macros expect.
#ifndef QUARVEL_UDR_UDR_H
#define QUARVEL_UDR_UDR_H

#define FB_UDR_STATUS_TYPE ::Firebird::ThrowStatusWrapper
#include <firebird/UdrCppEngine.h>

namespace quarvel_udr {

using Status = ::Firebird::ThrowStatusWrapper;

}  // namespace quarvel_udr

#endif  // QUARVEL_UDR_UDR_H
