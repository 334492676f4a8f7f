// The two selectable procedures that produce rows of the functions' values
// in bulk, each beside the SQL that declares it (sql/quarvel-udr.sql). Row i
// takes the draws of GetRandom(range), then those of the string function
// with (min_length, max_length) (rows.h). A fetch computes its whole row
// from a snapshot of the generator and commits exactly the row's steps in
// one compare-and-swap, so a row is one unbroken run of the sequence
// whatever other callers draw meanwhile. Nothing is drawn before a fetch
// asks for its row.
#include <cstdint>

#include "random/fill.h"
#include "random/position.h"
#include "random/rows.h"
#include "udr/messages.h"
#include "udr/prefetch.h"
#include "udr/udr.h"

namespace {

using quarvel_udr::RowFields;
using quarvel_udr::Status;

// An open rows procedure: what is left to fetch, and how.
struct RowCursor {
  quarvel::RowArguments args;
  // Resolved when the procedure is opened, so that a row computed inside
  // the compare-and-swap window writes nothing shared.
  const quarvel::FillPath *fills = nullptr;
  uint32_t remaining = 0;
  int32_t row = 0;
};

// Opens a rows procedure: an error for an unusable declaration; no rows for
// a NULL argument or a row count <= 0; otherwise the lengths are checked
// against the declared VARCHAR as the string functions check them. Draws
// nothing.
template <typename InMessage>
RowCursor OpenRows(Status *status, const char *function, const InMessage *in,
                   const RowFields &fields) {
  quarvel_udr::CheckRowDeclaration(status, function, fields);
  RowCursor cursor;
  if (in->row_totalNull || in->rangeNull || in->min_lengthNull || in->max_lengthNull) {
    return cursor;
  }
  quarvel_udr::CheckLengths(status, function, in->min_length, in->max_length, fields.string);
  cursor.args.range = in->range;
  cursor.args.min_length = in->min_length;
  cursor.args.max_length = in->max_length;
  cursor.fills = &quarvel::ChosenFillPath();
  cursor.remaining = in->row_total > 0 ? static_cast<uint32_t>(in->row_total) : 0u;
  return cursor;
}

// Fetches the next row into the output message: computes it from a snapshot
// of the generator straight into the message (again if another caller moved
// the generator first) and commits its steps. Returns false after the last
// row. O(row's string length) per attempt.
bool FetchRow(RowCursor &cursor, const RowFields &fields, unsigned char *out,
              quarvel::RowDrawer draw_row) {
  if (cursor.remaining == 0) {
    return false;
  }
  --cursor.remaining;
  ++cursor.row;
  unsigned char *value = out + fields.string.offset;
  quarvel::RowDraw row;
  // Many attachments fetching rows at once is what these procedures are for.
  quarvel_udr::PrefetchPositionForWrite();
  quarvel::ReserveComputed([&](uint32_t s0) {
    return draw_row(s0, cursor.args, *cursor.fills, row, value + sizeof(ISC_USHORT));
  });
  quarvel_udr::Put(out, fields.row_offset, cursor.row);
  quarvel_udr::Put(out, fields.number_offset, row.number);
  quarvel_udr::Put(value, 0, static_cast<ISC_USHORT>(row.length));
  quarvel_udr::PutNull(out, fields.row_null_offset, false);
  quarvel_udr::PutNull(out, fields.number_null_offset, false);
  quarvel_udr::PutNull(out, fields.string.null_offset, false);
  return true;
}

}  // namespace

// The rows procedures differ only in their row (the alphabet of the string)
// and in whether the string's character set must be single-byte.
#define QUARVEL_UDR_ROWS_PROCEDURE(name, draw_row, high_bytes)                 \
  FB_UDR_BEGIN_PROCEDURE(name)                                                  \
    FB_UDR_MESSAGE(InMessage, (FB_INTEGER, row_total)(FB_INTEGER, range)        \
                              (FB_INTEGER, min_length)(FB_INTEGER, max_length)); \
                                                                                \
    FB_UDR_CONSTRUCTOR,                                                         \
        fields(quarvel_udr::ReadRowFields(status, metadata__, high_bytes)) {}  \
                                                                                \
    RowFields fields;                                                           \
                                                                                \
    FB_UDR_EXECUTE_PROCEDURE,                                                   \
        cursor(OpenRows(status, #name, in, procedure->fields)) {}              \
                                                                                \
    FB_UDR_FETCH_PROCEDURE {                                                    \
      (void)status;                                                             \
      return FetchRow(cursor, procedure->fields,                                \
                      static_cast<unsigned char *>(out), draw_row);             \
    }                                                                           \
                                                                                \
    RowCursor cursor;                                                           \
  FB_UDR_END_PROCEDURE

// CREATE PROCEDURE RandomRows(row_total INTEGER, range INTEGER,
//     min_length INTEGER, max_length INTEGER)
//   RETURNS (row_num INTEGER, num DOUBLE PRECISION,
//     str VARCHAR(n) CHARACTER SET WIN1251)
//   EXTERNAL NAME 'quarvel_udr!RandomRows' ENGINE UDR
// Row i (from 1) takes GetRandom(range), then RandomStr(min_length,
// max_length); the character set must be single-byte and not ASCII.
QUARVEL_UDR_ROWS_PROCEDURE(RandomRows, quarvel::DrawHighRow, true)

// CREATE PROCEDURE RandomRowsE(row_total INTEGER, range INTEGER,
//     min_length INTEGER, max_length INTEGER)
//   RETURNS (row_num INTEGER, num DOUBLE PRECISION,
//     str VARCHAR(n) CHARACTER SET NONE)
//   EXTERNAL NAME 'quarvel_udr!RandomRowsE' ENGINE UDR
// The same with RandomStrE(min_length, max_length), in any character set.
QUARVEL_UDR_ROWS_PROCEDURE(RandomRowsE, quarvel::DrawLetterRow, false)
