// SPDX-License-Identifier: MIT
// What every file of the UDR module includes first: Firebird's C++ UDR
// API, with errors reported through the status (CheckStatusWrapper): no
// interface call throws, and the module raises its own errors by setting
// them on the status (messages.h), so no C++ exception is ever thrown.
#ifndef QUARVEL_UDR_UDR_H
#define QUARVEL_UDR_UDR_H

#define FB_UDR_STATUS_TYPE ::Firebird::CheckStatusWrapper
#include <firebird/UdrCppEngine.h>

namespace quarvel_udr {

using Status = ::Firebird::CheckStatusWrapper;

}  // namespace quarvel_udr

#endif  // QUARVEL_UDR_UDR_H
