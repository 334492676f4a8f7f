// The selectable procedures that produce rows of the functions' values in
// bulk, each beside the SQL that declares it (sql/quarvel-udr.sql). Row i
// takes the draws of GetRandom(range), then those of the string function
// with (min_length, max_length) (rows.h). RandomRows and RandomRowsE draw
// from the shared generator: a fetch computes its whole row from a snapshot
// of it and commits exactly the row's steps in one compare-and-swap, so a
// row is one unbroken run of the sequence whatever other callers draw
// meanwhile. SeededRows and SeededRowsE (at the end) give the same rows from
// a position of their own. Nothing is drawn before a fetch asks for its row.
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
  // the compare-and-swap window writes nothing shared; null when an
  // argument is NULL.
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

// Writes a drawn row into the output message: its number (an INTEGER or a
// BIGINT, as the procedure declares it, or a BIGINT's value as the DOUBLE
// PRECISION of a dialect-1 declaration), the number drawn, and the string's
// length in front of its bytes, which the draw already put in place.
template <typename RowNumberType>
void PutRow(unsigned char *out, const RowFields &fields, RowNumberType row_number,
            const quarvel::RowDraw &row) {
  unsigned char *value = out + fields.string.offset;
  if (fields.row_as_double) {
    quarvel_udr::Put(out, fields.row_offset, static_cast<double>(row_number));
  } else {
    quarvel_udr::Put(out, fields.row_offset, row_number);
  }
  quarvel_udr::Put(out, fields.number_offset, row.number);
  quarvel_udr::Put(value, 0, static_cast<ISC_USHORT>(row.length));
  quarvel_udr::PutNull(out, fields.row_null_offset, false);
  quarvel_udr::PutNull(out, fields.number_null_offset, false);
  quarvel_udr::PutNull(out, fields.string.null_offset, false);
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
  PutRow(out, fields, cursor.row, row);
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

// --- seeded rows ---------------------------------------------------------------
//
// The same rows from a position of the cursor's own, which starts at the
// seed's: SeededRows(seed, first_row, row_total, ...) returns rows
// first_row + 1 .. first_row + row_total of what RandomRows(first_row +
// row_total, ...) gives a lone caller right after SetRandSeed(seed). The
// shared generator is neither read nor moved, so nothing another caller
// does changes these rows.

namespace {

// An open seeded rows procedure: the rows procedure's arguments, fill path
// and count left (rows.row is not used), and a position of its own.
struct SeededCursor {
  RowCursor rows;
  uint32_t seed = 0;
  uint64_t skip = 0;        // the rows before the first one returned
  bool started = false;     // the first fetch has skipped them
  uint32_t position = 0;    // the cursor's own, once started
  int64_t row = 0;
};

// Opens a seeded rows procedure: an error for an unusable declaration; no
// rows for a NULL argument; the lengths checked as OpenRows checks them,
// then first_row (CheckFirstRow); no rows for a row count <= 0. Draws
// nothing and skips nothing: the first fetch does.
template <typename InMessage>
SeededCursor OpenSeededRows(Status *status, const char *function, const InMessage *in,
                            const RowFields &fields, quarvel::FixedStepCounter fixed_steps) {
  SeededCursor cursor;
  if (in->seedNull || in->first_rowNull) {
    quarvel_udr::CheckRowDeclaration(status, function, fields);
    return cursor;
  }
  cursor.rows = OpenRows(status, function, in, fields);
  if (cursor.rows.fills == nullptr) {
    return cursor;
  }
  quarvel_udr::CheckFirstRow(status, function, in->first_row, in->row_total, in->min_length,
                             in->max_length, fixed_steps(cursor.rows.args) != 0);
  cursor.seed = static_cast<uint32_t>(in->seed);
  cursor.skip = static_cast<uint64_t>(in->first_row);
  cursor.row = in->first_row;
  return cursor;
}

// Fetches the next seeded row into the output message; the first fetch
// first moves the cursor from the seed's position past the skipped rows
// (in O(1) where every row takes the same steps, else row by row).
// Returns false after the last row. O(row's string length), plus the skip.
bool FetchSeededRow(SeededCursor &cursor, const RowFields &fields, unsigned char *out,
                    quarvel::RowDrawer draw_row, quarvel::RowSkipper skip_rows) {
  if (cursor.rows.remaining == 0) {
    return false;
  }
  if (!cursor.started) {
    cursor.position = skip_rows(quarvel::PositionOf(cursor.seed), cursor.skip, cursor.rows.args);
    cursor.started = true;
  }
  --cursor.rows.remaining;
  ++cursor.row;
  unsigned char *value = out + fields.string.offset;
  quarvel::RowDraw row;
  cursor.position += draw_row(quarvel::StateAt(cursor.position), cursor.rows.args,
                              *cursor.rows.fills, row, value + sizeof(ISC_USHORT));
  PutRow(out, fields, static_cast<ISC_INT64>(cursor.row), row);
  return true;
}

}  // namespace

// The seeded procedures differ as the rows procedures do, and in how their
// rows are skipped.
#define QUARVEL_UDR_SEEDED_PROCEDURE(name, draw_row, skip_rows, fixed_steps, high_bytes) \
  FB_UDR_BEGIN_PROCEDURE(name)                                                  \
    FB_UDR_MESSAGE(InMessage, (FB_INTEGER, seed)(FB_BIGINT, first_row)          \
                              (FB_INTEGER, row_total)(FB_INTEGER, range)        \
                              (FB_INTEGER, min_length)(FB_INTEGER, max_length)); \
                                                                                \
    FB_UDR_CONSTRUCTOR,                                                         \
        fields(quarvel_udr::ReadRowFields(status, metadata__, high_bytes,       \
                                          quarvel_udr::RowNumber::kBigint)) {}  \
                                                                                \
    RowFields fields;                                                           \
                                                                                \
    FB_UDR_EXECUTE_PROCEDURE,                                                   \
        cursor(OpenSeededRows(status, #name, in, procedure->fields, fixed_steps)) {} \
                                                                                \
    FB_UDR_FETCH_PROCEDURE {                                                    \
      (void)status;                                                             \
      return FetchSeededRow(cursor, procedure->fields,                          \
                            static_cast<unsigned char *>(out), draw_row, skip_rows); \
    }                                                                           \
                                                                                \
    SeededCursor cursor;                                                        \
  FB_UDR_END_PROCEDURE

// CREATE PROCEDURE SeededRows(seed INTEGER, first_row BIGINT,
//     row_total INTEGER, range INTEGER, min_length INTEGER, max_length INTEGER)
//   RETURNS (row_num BIGINT, num DOUBLE PRECISION,
//     str VARCHAR(n) CHARACTER SET WIN1251)
//   EXTERNAL NAME 'quarvel_udr!SeededRows' ENGINE UDR
// Rows first_row + 1 .. first_row + row_total of RandomRows after
// SetRandSeed(seed), numbered so, from a private position.
QUARVEL_UDR_SEEDED_PROCEDURE(SeededRows, quarvel::DrawHighRow, quarvel::SkipHighRows,
                             quarvel::FixedHighRowSteps, true)

// CREATE PROCEDURE SeededRowsE(seed INTEGER, first_row BIGINT,
//     row_total INTEGER, range INTEGER, min_length INTEGER, max_length INTEGER)
//   RETURNS (row_num BIGINT, num DOUBLE PRECISION,
//     str VARCHAR(n) CHARACTER SET NONE)
//   EXTERNAL NAME 'quarvel_udr!SeededRowsE' ENGINE UDR
// The same rows of RandomRowsE.
QUARVEL_UDR_SEEDED_PROCEDURE(SeededRowsE, quarvel::DrawLetterRow, quarvel::SkipLetterRows,
                             quarvel::FixedLetterRowSteps, false)
