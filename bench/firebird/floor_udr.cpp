// SPDX-License-Identifier: MIT
// The in-host benchmark's floor for many clients: a UDR procedure that
// returns constant rows of the seeded procedures' shape (BIGINT, DOUBLE
// PRECISION, VARCHAR(255)), so that what the engine spends on fetching a
// UDR procedure's rows, with no shared line touched and no work of the
// procedure's own, is measured on the same engine path as the module's
// rows. For bench/firebird/rows.py only: built into the build tree's bench/
// folder, never installed or packaged.
//
//   CREATE PROCEDURE ConstantRows(row_total INTEGER)
//     RETURNS (row_num BIGINT, num DOUBLE PRECISION,
//       str VARCHAR(255) CHARACTER SET NONE)
//     EXTERNAL NAME 'quarvel_bench_floor!ConstantRows' ENGINE UDR
//
// row_total rows numbered from 1, each with num 0.5 and the 7 letters
// "abcdefg" (the mean length of the benchmark's 5..9-letter strings).
#include <cstring>

#define FB_UDR_STATUS_TYPE ::Firebird::ThrowStatusWrapper
#include <firebird/UdrCppEngine.h>

FB_UDR_IMPLEMENT_ENTRY_POINT

FB_UDR_BEGIN_PROCEDURE(ConstantRows)
  FB_UDR_MESSAGE(InMessage, (FB_INTEGER, row_total));
  FB_UDR_MESSAGE(OutMessage, (FB_BIGINT, row_num)(FB_DOUBLE, num)(FB_VARCHAR(255), str));

  FB_UDR_EXECUTE_PROCEDURE {
    (void)status;
    remaining = in->row_totalNull || in->row_total < 0 ? 0 : in->row_total;
    out->row_numNull = FB_FALSE;
    out->numNull = FB_FALSE;
    out->strNull = FB_FALSE;
    out->row_num = 0;
    out->num = 0.5;
    out->str.length = 7;
    std::memcpy(out->str.str, "abcdefg", 7);
  }

  FB_UDR_FETCH_PROCEDURE {
    (void)status;
    if (remaining == 0) {
      return false;
    }
    --remaining;
    ++out->row_num;
    return true;
  }

  ISC_LONG remaining = 0;
FB_UDR_END_PROCEDURE
