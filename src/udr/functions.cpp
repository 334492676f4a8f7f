// The five functions, and two selectable procedures that produce rows of
// them, as routines of Firebird's UDR engine: a thin adapter between the
// engine's messages and the generator. The module links its own copy of the
// generator, so its state (0 after load) is shared by every attachment of
// the server process that loaded it, and by nothing else.
//
// Unlike the legacy exports, these follow SQL conventions: a NULL argument
// gives NULL (a procedure: no rows) and takes no step, and a string call
// whose arguments do not fit the declared result raises an error before
// anything is drawn or written.
#define FB_UDR_STATUS_TYPE ::Firebird::ThrowStatusWrapper
#include <firebird/UdrCppEngine.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "random/clock.h"
#include "random/position.h"
#include "random/strings.h"
#include "udr/charsets.h"

namespace {

using Status = ::Firebird::ThrowStatusWrapper;

// Long enough for every message below with 11-digit numbers and a function
// name; snprintf cuts anything longer instead of overrunning.
constexpr size_t kMessageSize = 256;

// Raises a Firebird error whose text is message. The status copies the
// text, so a local buffer may be passed. Never returns.
[[noreturn]] void Raise(Status *status, const char *message) {
  const ISC_STATUS vector[] = {isc_arg_gds, isc_random, isc_arg_string,
                               reinterpret_cast<ISC_STATUS>(message), isc_arg_end};
  throw ::Firebird::FbException(status, vector);
}

// What is wrong with a string function's declared result, if anything.
enum class Declaration { kUsable, kNotVarchar, kNoHighBytes };

// Where a VARCHAR result lives in the output message and how many
// characters it was declared with. Read once per routine instance.
struct ResultField {
  Declaration declaration = Declaration::kUsable;
  unsigned charset = 0;
  unsigned offset = 0;
  unsigned null_offset = 0;
  uint32_t characters = 0;
};

// Owns a metadata reference for the length of a scope.
class MetadataRef {
 public:
  explicit MetadataRef(::Firebird::IMessageMetadata *metadata) : metadata_(metadata) {}
  ~MetadataRef() { metadata_->release(); }
  MetadataRef(const MetadataRef &) = delete;
  MetadataRef &operator=(const MetadataRef &) = delete;
  ::Firebird::IMessageMetadata *operator->() const { return metadata_; }
  ::Firebird::IMessageMetadata *get() const { return metadata_; }

 private:
  ::Firebird::IMessageMetadata *metadata_;
};

// Reads field index of a routine's output message, which must be a VARCHAR
// and, for a routine that writes the bytes 0xC0..0xFE (high_bytes), in a
// character set that holds them; a declaration that is not is recorded here
// and reported by every call (CheckDeclaration): an error raised while the
// engine instantiates a routine leaves the caller's transaction unable to
// commit if a PSQL handler catches it.
ResultField ReadVarcharField(Status *status, ::Firebird::IMessageMetadata *out,
                             unsigned index, bool high_bytes) {
  ResultField field;
  field.charset = out->getCharSet(status, index);
  if ((out->getType(status, index) & ~1u) != SQL_VARYING) {
    field.declaration = Declaration::kNotVarchar;
  } else if (high_bytes && !quarvel_udr::HoldsHighBytes(field.charset)) {
    field.declaration = Declaration::kNoHighBytes;
  }
  field.offset = out->getOffset(status, index);
  field.null_offset = out->getNullOffset(status, index);
  field.characters =
      out->getLength(status, index) / quarvel_udr::MaxBytesPerCharacter(field.charset);
  return field;
}

// Reads the declared result of a string function when the engine
// instantiates the routine (see ReadVarcharField).
ResultField ReadResultField(Status *status, ::Firebird::IRoutineMetadata *routine,
                            bool high_bytes) {
  MetadataRef out(routine->getOutputMetadata(status));
  return ReadVarcharField(status, out.get(), 0, high_bytes);
}

// Raises the error for a result declaration that ReadResultField found
// unusable, naming function. O(1) for a usable one.
void CheckDeclaration(Status *status, const char *function, const ResultField &field) {
  if (field.declaration == Declaration::kUsable) {
    return;
  }
  char message[kMessageSize];
  if (field.declaration == Declaration::kNotVarchar) {
    std::snprintf(message, sizeof message, "%s: the result must be declared VARCHAR(n)",
                  function);
  } else {
    std::snprintf(message, sizeof message,
                  "%s: the result must be declared in a single-byte character set "
                  "other than ASCII (character set id %u is not)",
                  function, field.charset);
  }
  Raise(status, message);
}

// Rejects a string call that the length rule cannot serve inside the
// declared result: a negative minimum, a maximum below the minimum, or a
// maximum that could draw more characters than the result holds. Called
// before any draw, so a rejected call leaves the sequence where it was.
void CheckLengths(Status *status, const char *function, int32_t min, int32_t max,
                  const ResultField &field) {
  const char *problem = nullptr;
  if (min < 0) {
    problem = "the minimum length is negative";
  } else if (max < min) {
    problem = "the maximum length is below the minimum";
  } else if (quarvel::LongestString(min, max) > field.characters) {
    problem = "the string could be longer than the result";
  }
  if (problem != nullptr) {
    char message[kMessageSize];
    std::snprintf(message, sizeof message,
                  "%s(%ld, %ld): %s; the result is declared VARCHAR(%lu)", function,
                  static_cast<long>(min), static_cast<long>(max), problem,
                  static_cast<unsigned long>(field.characters));
    Raise(status, message);
  }
}

// A string function's call: an error for an unusable declaration, NULL for
// a NULL argument; otherwise checks the arguments against the declared
// result, draws the string straight into the message field (no copy) and
// sets its length. O(len).
template <typename InMessage>
void ExecuteString(Status *status, const char *function, const InMessage *in,
                   unsigned char *out, const ResultField &field,
                   uint32_t (*draw)(int32_t, int32_t, unsigned char *)) {
  CheckDeclaration(status, function, field);
  const ISC_SHORT is_null = (in->min_lengthNull || in->max_lengthNull) ? FB_TRUE : FB_FALSE;
  std::memcpy(out + field.null_offset, &is_null, sizeof is_null);
  if (is_null) {
    return;
  }
  CheckLengths(status, function, in->min_length, in->max_length, field);
  unsigned char *value = out + field.offset;
  const auto len = static_cast<ISC_USHORT>(
      draw(in->min_length, in->max_length, value + sizeof(ISC_USHORT)));
  std::memcpy(value, &len, sizeof len);
}

// The rows procedures. Each row takes the draws of the scalar calls
// GetRandom(range), then the string function (RandomStr or RandomStrE) with
// (min_length, max_length), in that order; a fetch computes its whole row
// from a snapshot of the generator and commits exactly the row's steps in
// one compare-and-swap, so a row is one unbroken run of the sequence
// whatever other callers draw meanwhile.

// A rows procedure's arguments once checked; the cursor keeps its own copy.
struct RowArguments {
  int32_t range = 0;
  int32_t min_length = 0;
  int32_t max_length = 0;
};

// Where a rows procedure's declared result (INTEGER, DOUBLE PRECISION,
// VARCHAR(n)) lives in the output message. Read once per routine instance;
// as for the string functions, a declaration of other types is recorded
// here and reported when the procedure is opened.
struct RowFields {
  bool usable = false;
  unsigned row_offset = 0;
  unsigned row_null_offset = 0;
  unsigned number_offset = 0;
  unsigned number_null_offset = 0;
  ResultField string;
};

// Reads a rows procedure's declared result when the engine instantiates the
// routine: three fields of those types, the VARCHAR as ReadVarcharField
// reads a string function's.
RowFields ReadRowFields(Status *status, ::Firebird::IRoutineMetadata *routine,
                        bool high_bytes) {
  MetadataRef out(routine->getOutputMetadata(status));
  RowFields fields;
  if (out->getCount(status) != 3 || (out->getType(status, 0) & ~1u) != SQL_LONG ||
      out->getScale(status, 0) != 0 || (out->getType(status, 1) & ~1u) != SQL_DOUBLE) {
    return fields;
  }
  fields.usable = true;
  fields.row_offset = out->getOffset(status, 0);
  fields.row_null_offset = out->getNullOffset(status, 0);
  fields.number_offset = out->getOffset(status, 1);
  fields.number_null_offset = out->getNullOffset(status, 1);
  fields.string = ReadVarcharField(status, out.get(), 2, high_bytes);
  return fields;
}

// What a row's draws give besides its string's bytes.
struct RowDraw {
  double number = 0;
  uint32_t length = 0;
};

// GetRandom's value for the new state s: a fraction for range 0, else an
// integer below range.
constexpr double NumberFrom(uint32_t s, int32_t range) {
  return range == 0 ? quarvel::ScaleToFraction(s)
                    : static_cast<double>(quarvel::ScaleToRange(s, range));
}

// A RandomRows row from the state s0 before it: one step for the number,
// one for the length, one per byte. Writes the bytes to text (room for
// LongestString of the lengths) and returns the steps taken. Pure: touches
// no shared state.
uint32_t DrawHighRow(uint32_t s0, const RowArguments &args, RowDraw &row,
                     unsigned char *text) {
  const uint32_t s1 = quarvel::Step(s0);
  const uint32_t s2 = quarvel::Step(s1);
  row.number = NumberFrom(s1, args.range);
  row.length = quarvel::StringLength(s2, args.min_length, args.max_length);
  quarvel::FillHighBytes(s2, text, row.length);
  return 2u + row.length;
}

// A RandomRowsE row, as DrawHighRow: after the number and the length, the
// letters are drawn in batches of as many draws as letters are still
// missing, the discarded draws replaced by the next ones, exactly as one
// RandomStrE call takes them. A short string takes the short path of
// RandomStrE (one block of draws, filtered): the row is computed between
// the snapshot and the compare-and-swap, where every nanosecond widens the
// window in which another caller's commit makes this one compute again.
uint32_t DrawLetterRow(uint32_t s0, const RowArguments &args, RowDraw &row,
                       unsigned char *text) {
  const uint32_t s1 = quarvel::Step(s0);
  uint32_t s = quarvel::Step(s1);
  row.number = NumberFrom(s1, args.range);
  row.length = quarvel::StringLength(s, args.min_length, args.max_length);
  if (row.length <= quarvel::kShortLetterString) {
    quarvel::ShortLetters letters;
    const uint32_t draws = quarvel::TakeLetters(s1, row.length, letters);
    quarvel::CopyShort(text, letters.bytes, row.length);
    return 2u + draws;
  }
  uint32_t steps = 2;
  uint32_t filled = 0;
  while (filled < row.length) {
    const uint32_t missing = row.length - filled;
    filled += quarvel::FillLetters(s, text + filled, missing);
    s = quarvel::Jump(s, missing);
    steps += missing;
  }
  return steps;
}

using DrawRow = uint32_t (*)(uint32_t, const RowArguments &, RowDraw &, unsigned char *);

// An open rows procedure: what is left to fetch. Nothing is drawn before a
// fetch asks for its row.
struct RowCursor {
  RowArguments args;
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
  if (!fields.usable) {
    char message[kMessageSize];
    std::snprintf(message, sizeof message,
                  "%s: the result must be declared (INTEGER, DOUBLE PRECISION, VARCHAR(n))",
                  function);
    Raise(status, message);
  }
  CheckDeclaration(status, function, fields.string);
  RowCursor cursor;
  if (in->row_totalNull || in->rangeNull || in->min_lengthNull || in->max_lengthNull) {
    return cursor;
  }
  CheckLengths(status, function, in->min_length, in->max_length, fields.string);
  cursor.args.range = in->range;
  cursor.args.min_length = in->min_length;
  cursor.args.max_length = in->max_length;
  cursor.remaining = in->row_total > 0 ? static_cast<uint32_t>(in->row_total) : 0u;
  return cursor;
}

// Fetches the next row into the output message: computes it from a snapshot
// of the generator straight into the message (again if another caller moved
// the generator first) and commits its steps. Returns false after the last
// row. O(row's string length) per attempt.
bool FetchRow(RowCursor &cursor, const RowFields &fields, unsigned char *out,
              DrawRow draw_row) {
  if (cursor.remaining == 0) {
    return false;
  }
  --cursor.remaining;
  ++cursor.row;
  unsigned char *value = out + fields.string.offset;
  RowDraw row;
  // Many attachments fetching rows at once is what this procedure is for.
  quarvel::PrefetchPositionForWrite();
  quarvel::ReserveComputed([&](uint32_t s0) {
    return draw_row(s0, cursor.args, row, value + sizeof(ISC_USHORT));
  });
  const ISC_SHORT not_null = FB_FALSE;
  const auto len = static_cast<ISC_USHORT>(row.length);
  std::memcpy(out + fields.row_offset, &cursor.row, sizeof cursor.row);
  std::memcpy(out + fields.number_offset, &row.number, sizeof row.number);
  std::memcpy(value, &len, sizeof len);
  std::memcpy(out + fields.row_null_offset, &not_null, sizeof not_null);
  std::memcpy(out + fields.number_null_offset, &not_null, sizeof not_null);
  std::memcpy(out + fields.string.null_offset, &not_null, sizeof not_null);
  return true;
}

}  // namespace

FB_UDR_IMPLEMENT_ENTRY_POINT

// GetRandom(range INTEGER) RETURNS DOUBLE PRECISION: one step; a fraction in
// [0, 1) for range 0, else an integer below range.
FB_UDR_BEGIN_FUNCTION(GetRandom)
  FB_UDR_MESSAGE(InMessage, (FB_INTEGER, range));
  FB_UDR_MESSAGE(OutMessage, (FB_DOUBLE, value));

  FB_UDR_EXECUTE_FUNCTION {
    out->valueNull = in->rangeNull;
    if (in->rangeNull) {
      return;
    }
    out->value = in->range == 0 ? quarvel::RandomFraction()
                                : static_cast<double>(quarvel::RandomInt(in->range));
  }
FB_UDR_END_FUNCTION

// SetRandSeed(seed INTEGER) RETURNS INTEGER: sets the state to seed's bit
// pattern and returns seed. No step.
FB_UDR_BEGIN_FUNCTION(SetRandSeed)
  FB_UDR_MESSAGE(InMessage, (FB_INTEGER, seed));
  FB_UDR_MESSAGE(OutMessage, (FB_INTEGER, value));

  FB_UDR_EXECUTE_FUNCTION {
    out->valueNull = in->seedNull;
    if (in->seedNull) {
      return;
    }
    quarvel::SetGeneratorState(in->seed);
    out->value = in->seed;
  }
FB_UDR_END_FUNCTION

// InitRandom() RETURNS INTEGER: seeds from the UTC time of day; returns 0.
FB_UDR_BEGIN_FUNCTION(InitRandom)
  FB_UDR_MESSAGE(OutMessage, (FB_INTEGER, value));

  FB_UDR_EXECUTE_FUNCTION {
    quarvel::SeedFromClock();
    out->valueNull = FB_FALSE;
    out->value = 0;
  }
FB_UDR_END_FUNCTION

// The two string functions differ only in their alphabet (the draw) and in
// whether the result's character set must be single-byte. The output
// message keeps the declared VARCHAR(n), so the routine reads n from it.
#define QUARVEL_UDR_STRING_FUNCTION(name, draw, high_bytes)                    \
  FB_UDR_BEGIN_FUNCTION(name)                                                   \
    FB_UDR_MESSAGE(InMessage, (FB_INTEGER, min_length)(FB_INTEGER, max_length)); \
                                                                                \
    FB_UDR_CONSTRUCTOR,                                                         \
        result(ReadResultField(status, metadata__, high_bytes)) {}             \
                                                                                \
    FB_UDR_EXECUTE_FUNCTION {                                                   \
      ExecuteString(status, #name, in, out, result, draw);                      \
    }                                                                           \
                                                                                \
    ResultField result;                                                         \
  FB_UDR_END_FUNCTION

// RandomStr(min_length INTEGER, max_length INTEGER) RETURNS VARCHAR(n) in a
// single-byte character set: bytes 0xC0..0xFE.
QUARVEL_UDR_STRING_FUNCTION(RandomStr, quarvel::DrawHighString, true)

// RandomStrE(min_length INTEGER, max_length INTEGER) RETURNS VARCHAR(n) in
// any character set: the letters A-Z and a-z.
QUARVEL_UDR_STRING_FUNCTION(RandomStrE, quarvel::DrawLetterString, false)

// The rows procedures differ only in their row (the alphabet of the string)
// and in whether the string's character set must be single-byte.
#define QUARVEL_UDR_ROWS_PROCEDURE(name, draw_row, high_bytes)                 \
  FB_UDR_BEGIN_PROCEDURE(name)                                                  \
    FB_UDR_MESSAGE(InMessage, (FB_INTEGER, row_total)(FB_INTEGER, range)        \
                              (FB_INTEGER, min_length)(FB_INTEGER, max_length)); \
                                                                                \
    FB_UDR_CONSTRUCTOR,                                                         \
        fields(ReadRowFields(status, metadata__, high_bytes)) {}               \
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

// RandomRows(row_total, range, min_length, max_length) RETURNS (ROW_NUM
// INTEGER, NUM DOUBLE PRECISION, STR VARCHAR(n)) in a single-byte character
// set: row i takes GetRandom(range), then RandomStr(min_length, max_length).
QUARVEL_UDR_ROWS_PROCEDURE(RandomRows, DrawHighRow, true)

// RandomRowsE(...), the same with RandomStrE(min_length, max_length) and a
// result in any character set.
QUARVEL_UDR_ROWS_PROCEDURE(RandomRowsE, DrawLetterRow, false)
