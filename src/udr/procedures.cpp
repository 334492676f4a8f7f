// SPDX-License-Identifier: MIT
// The selectable procedures that produce rows of the functions' values in
// bulk, declared as the routine catalogue gives them (their input messages
// through QUARVEL_UDR_MESSAGES, udr/routines.h; their SQL in
// sql/quarvel-udr.sql; both from tools/routines/routines.txt). Row i
// takes the draws of GetRandom(range), then those of the string function
// with (min_length, max_length) (rows.h). RandomRows and RandomRowsE draw
// from the shared generator: a fetch computes its whole row from a snapshot
// of it and commits exactly the row's steps in one compare-and-swap, so a
// row is one unbroken run of the sequence whatever other callers draw
// meanwhile. SeededRows and SeededRowsE (at the end) give the same rows,
// with the same code, from a generator of their own. Nothing is drawn
// before a fetch asks for its row.
#include <cstdint>

#include "random/fill.h"
#include "random/position.h"
#include "random/rows.h"
#include "udr/messages.h"
#include "udr/prefetch.h"
#include "udr/routines.h"
#include "udr/udr.h"

namespace {

using quarvel_udr::Alphabet;
using quarvel_udr::RowFields;
using quarvel_udr::Status;

// What the procedures of one alphabet differ in: the row they draw, how
// rows are skipped without drawing them and how far they may be, and
// whether the string's character set must be single-byte.
template <quarvel::RowDrawer kDraw, quarvel::RowSkipper kSkip, quarvel::SkipPolicy kMaySkip,
          Alphabet kAlphabet>
struct RowKind {
  static constexpr quarvel::RowDrawer draw = kDraw;
  static constexpr quarvel::RowSkipper skip = kSkip;
  static constexpr quarvel::SkipPolicy may_skip = kMaySkip;
  static constexpr Alphabet alphabet = kAlphabet;
};
using HighRows = RowKind<quarvel::DrawHighRow, quarvel::SkipHighRows, quarvel::MaySkipHighRows,
                         Alphabet::kHighBytes>;
using LetterRows = RowKind<quarvel::DrawLetterRow, quarvel::SkipLetterRows,
                           quarvel::MaySkipLetterRows, Alphabet::kLetters>;

// The arguments every rows procedure ends with, added to the text of a
// refused call.
template <typename InMessage>
void AddRowArguments(quarvel_udr::CallText &call, const InMessage *in) {
  call.Integer("row_total", in->row_total)
      .Integer("range", in->range)
      .Integer("min_length", in->min_length)
      .Integer("max_length", in->max_length);
}

// An open rows procedure: what is left to fetch, and how.
struct RowCursor {
  quarvel::RowArguments args;
  // Resolved when the procedure is opened, so that a row computed inside
  // the compare-and-swap window writes nothing shared; null when an
  // argument is NULL.
  const quarvel::FillPath *fills = nullptr;
  uint32_t remaining = 0;
  // The number of the last row fetched (or skipped), from 0.
  int64_t row = 0;
};

// Opens a rows procedure: an error for an unusable declaration; no rows for
// a NULL argument or a row count <= 0; otherwise the lengths are checked
// against the declared VARCHAR as the string functions check them, with
// call, the call as made, in the refusal. Draws nothing. A refused call
// gets a cursor with no rows (fills stays null) beside its error.
template <typename InMessage>
RowCursor OpenRows(Status *status, const char *function, quarvel_udr::CallText &call,
                   const InMessage *in, const RowFields &fields) {
  RowCursor cursor;
  if (!quarvel_udr::CheckRowDeclaration(status, function, fields)) {
    return cursor;
  }
  if (in->row_totalNull || in->rangeNull || in->min_lengthNull || in->max_lengthNull) {
    return cursor;
  }
  if (!quarvel_udr::CheckLengths(status, call, in->min_length, in->max_length, fields.string)) {
    return cursor;
  }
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

// Fetches the next row from generator into the output message: computes it
// from a snapshot of the generator straight into the message (again if
// another caller moved a shared generator first) and commits its steps,
// numbering it as a RowNumberType. The caller checks that a row remains.
// O(row's string length) per attempt.
template <typename RowNumberType, typename Generator>
void FetchRow(RowCursor &cursor, Generator &generator, const RowFields &fields,
              unsigned char *out, quarvel::RowDrawer draw_row) {
  --cursor.remaining;
  ++cursor.row;
  unsigned char *value = out + fields.string.offset;
  quarvel::RowDraw row;
  generator.ReserveComputed([&](uint32_t s0) {
    return draw_row(s0, cursor.args, *cursor.fills, row, value + sizeof(ISC_USHORT));
  });
  PutRow(out, fields, static_cast<RowNumberType>(cursor.row), row);
}

// Fetches the next row of RandomRows or RandomRowsE from the shared
// generator. Returns false after the last row.
bool FetchSharedRow(RowCursor &cursor, const RowFields &fields, unsigned char *out,
                    quarvel::RowDrawer draw_row) {
  if (cursor.remaining == 0) {
    return false;
  }
  // Many attachments fetching rows at once is what these procedures are for.
  quarvel_udr::PrefetchPositionForWrite();
  FetchRow<int32_t>(cursor, quarvel::Shared(), fields, out, draw_row);
  return true;
}

// Opens RandomRows or RandomRowsE (OpenRows), with their four arguments in
// the text of a refused call.
template <typename InMessage>
RowCursor OpenRowsCall(Status *status, const char *function, const InMessage *in,
                       const RowFields &fields) {
  quarvel_udr::CallText call(function);
  AddRowArguments(call, in);
  return OpenRows(status, function, call, in, fields);
}

}  // namespace

// The rows procedures differ only in their kind: the row (the alphabet of
// the string) and whether the string's character set must be single-byte.
#define QUARVEL_UDR_ROWS_PROCEDURE(name, kind)                                 \
  FB_UDR_BEGIN_PROCEDURE(name)                                                  \
    QUARVEL_UDR_MESSAGES(name)                                                  \
                                                                                \
    FB_UDR_CONSTRUCTOR,                                                         \
        fields(quarvel_udr::ReadRowFields(status, metadata__, kind::alphabet)) {} \
                                                                                \
    RowFields fields;                                                           \
                                                                                \
    FB_UDR_EXECUTE_PROCEDURE,                                                   \
        cursor(OpenRowsCall(status, #name, in, procedure->fields)) {}          \
                                                                                \
    FB_UDR_FETCH_PROCEDURE {                                                    \
      (void)status;                                                             \
      return FetchSharedRow(cursor, procedure->fields,                          \
                            static_cast<unsigned char *>(out), kind::draw);     \
    }                                                                           \
                                                                                \
    RowCursor cursor;                                                           \
  FB_UDR_END_PROCEDURE

// Row i (from 1) takes GetRandom(range), then RandomStr(min_length,
// max_length); the character set must be single-byte and not ASCII.
QUARVEL_UDR_ROWS_PROCEDURE(RandomRows, HighRows)

// The same with RandomStrE(min_length, max_length), in any character set.
QUARVEL_UDR_ROWS_PROCEDURE(RandomRowsE, LetterRows)

// --- seeded rows ---------------------------------------------------------------
//
// The same rows from a generator of the cursor's own, which starts at the
// seed's position: SeededRows(seed, first_row, row_total, ...) returns rows
// first_row + 1 .. first_row + row_total of what RandomRows(first_row +
// row_total, ...) gives a lone caller right after SetRandSeed(seed). The
// shared generator is neither read nor moved, so nothing another caller
// does changes these rows.

namespace {

// An open seeded rows procedure: the rows procedure's cursor, whose row
// starts at first_row, and a generator of its own at the seed's position.
struct SeededCursor {
  RowCursor rows;
  quarvel::LocalGenerator generator;
  uint64_t skip = 0;     // the rows before the first one returned
  bool started = false;  // the first fetch has skipped them
};

// Opens a seeded rows procedure: an error for an unusable declaration; no
// rows for a NULL argument; the lengths checked as OpenRows checks them,
// then first_row (CheckFirstRow); no rows for a row count <= 0. Draws
// nothing and skips nothing: the first fetch does.
template <typename InMessage>
SeededCursor OpenSeededRows(Status *status, const char *function, const InMessage *in,
                            const RowFields &fields, quarvel::SkipPolicy may_skip) {
  SeededCursor cursor;
  if (in->seedNull || in->first_rowNull) {
    quarvel_udr::CheckRowDeclaration(status, function, fields);
    return cursor;
  }
  quarvel_udr::CallText call(function);
  call.Integer("seed", in->seed).Integer("first_row", in->first_row);
  AddRowArguments(call, in);
  cursor.rows = OpenRows(status, function, call, in, fields);
  if (cursor.rows.fills == nullptr) {
    return cursor;
  }
  // For a negative first_row the answer is never read: CheckFirstRow
  // refuses that first.
  const bool may = may_skip(static_cast<uint64_t>(in->first_row), cursor.rows.args);
  if (!quarvel_udr::CheckFirstRow(status, call, in->first_row, in->row_total, in->min_length,
                                  in->max_length, may)) {
    cursor.rows.remaining = 0;
    return cursor;
  }
  cursor.generator.SetState(in->seed);
  cursor.skip = static_cast<uint64_t>(in->first_row);
  cursor.rows.row = in->first_row;
  return cursor;
}

// Fetches the next seeded row into the output message; the first fetch
// first moves the cursor's generator from the seed's position past the
// skipped rows (in O(1) where every row takes the same steps, else row by
// row). Returns false after the last row. O(row's string length), plus the
// skip.
bool FetchSeededRow(SeededCursor &cursor, const RowFields &fields, unsigned char *out,
                    quarvel::RowDrawer draw_row, quarvel::RowSkipper skip_rows) {
  if (cursor.rows.remaining == 0) {
    return false;
  }
  if (!cursor.started) {
    cursor.generator.MoveTo(skip_rows(cursor.generator.Position(), cursor.skip, cursor.rows.args));
    cursor.started = true;
  }
  FetchRow<ISC_INT64>(cursor.rows, cursor.generator, fields, out, draw_row);
  return true;
}

}  // namespace

// The seeded procedures differ as the rows procedures do, by their kind,
// which also says how their rows are skipped.
#define QUARVEL_UDR_SEEDED_PROCEDURE(name, kind)                               \
  FB_UDR_BEGIN_PROCEDURE(name)                                                  \
    QUARVEL_UDR_MESSAGES(name)                                                  \
                                                                                \
    FB_UDR_CONSTRUCTOR,                                                         \
        fields(quarvel_udr::ReadRowFields(status, metadata__, kind::alphabet,   \
                                          quarvel_udr::RowNumber::kBigint)) {}  \
                                                                                \
    RowFields fields;                                                           \
                                                                                \
    FB_UDR_EXECUTE_PROCEDURE,                                                   \
        cursor(OpenSeededRows(status, #name, in, procedure->fields, kind::may_skip)) {}   \
                                                                                \
    FB_UDR_FETCH_PROCEDURE {                                                    \
      (void)status;                                                             \
      return FetchSeededRow(cursor, procedure->fields,                          \
                            static_cast<unsigned char *>(out), kind::draw, kind::skip); \
    }                                                                           \
                                                                                \
    SeededCursor cursor;                                                        \
  FB_UDR_END_PROCEDURE

// Rows first_row + 1 .. first_row + row_total of RandomRows after
// SetRandSeed(seed), numbered so, from a generator of its own.
QUARVEL_UDR_SEEDED_PROCEDURE(SeededRows, HighRows)

// The same rows of RandomRowsE.
QUARVEL_UDR_SEEDED_PROCEDURE(SeededRowsE, LetterRows)
