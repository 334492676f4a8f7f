#include "udr/messages.h"

#include <cstdint>
#include <cstdio>

#include "random/rows.h"
#include "random/strings.h"
#include "udr/charsets.h"

namespace quarvel_udr {

namespace {

// Long enough for every message below with 20-digit numbers and a function
// name; snprintf cuts anything longer instead of overrunning.
constexpr size_t kMessageSize = 320;

}  // namespace

void Raise(Status *status, const char *message) {
  const ISC_STATUS vector[] = {isc_arg_gds, isc_random, isc_arg_string,
                               reinterpret_cast<ISC_STATUS>(message), isc_arg_end};
  throw ::Firebird::FbException(status, vector);
}

ResultField ReadVarcharField(Status *status, ::Firebird::IMessageMetadata *out, unsigned index,
                             bool high_bytes) {
  ResultField field;
  field.charset = out->getCharSet(status, index);
  if ((out->getType(status, index) & ~1u) != SQL_VARYING) {
    field.declaration = Declaration::kNotVarchar;
  } else if (high_bytes && !HoldsHighBytes(field.charset)) {
    field.declaration = Declaration::kNoHighBytes;
  }
  field.offset = out->getOffset(status, index);
  field.null_offset = out->getNullOffset(status, index);
  field.characters = out->getLength(status, index) / MaxBytesPerCharacter(field.charset);
  return field;
}

ResultField ReadResultField(Status *status, ::Firebird::IRoutineMetadata *routine,
                            bool high_bytes) {
  MetadataRef out(routine->getOutputMetadata(status));
  return ReadVarcharField(status, out.get(), 0, high_bytes);
}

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

void CheckFirstRow(Status *status, const char *function, int64_t first_row, int32_t row_total,
                   int32_t min, int32_t max, bool fixed_steps) {
  char message[kMessageSize];
  const auto long_long = [](int64_t x) { return static_cast<long long>(x); };
  if (first_row < 0) {
    std::snprintf(message, sizeof message,
                  "%s(first_row = %lld): first_row is negative; it counts the rows before the "
                  "first one returned, from 0",
                  function, long_long(first_row));
    Raise(status, message);
  }
  const uint32_t longest = quarvel::LongestString(min, max);
  const uint64_t limit = quarvel::SkipLimit(longest);
  if (!fixed_steps && static_cast<uint64_t>(first_row) > limit) {
    std::snprintf(message, sizeof message,
                  "%s(first_row = %lld): beyond the skip limit; with lengths (%ld, %ld) at most "
                  "%llu rows can be skipped (first_row * (%llu + longest string %lu) <= %llu)",
                  function, long_long(first_row), static_cast<long>(min), static_cast<long>(max),
                  static_cast<unsigned long long>(limit),
                  static_cast<unsigned long long>(quarvel::kSkipRowWeight),
                  static_cast<unsigned long>(longest),
                  static_cast<unsigned long long>(quarvel::kSkipBudget));
    Raise(status, message);
  }
  if (row_total > 0 && first_row > INT64_MAX - row_total) {
    std::snprintf(message, sizeof message,
                  "%s(first_row = %lld, row_total = %ld): the last row number would pass %lld, "
                  "the largest BIGINT",
                  function, long_long(first_row), static_cast<long>(row_total),
                  long_long(INT64_MAX));
    Raise(status, message);
  }
}

RowFields ReadRowFields(Status *status, ::Firebird::IRoutineMetadata *routine, bool high_bytes,
                        RowNumber row_number) {
  MetadataRef out(routine->getOutputMetadata(status));
  RowFields fields;
  fields.row_number = row_number;
  const unsigned row_type = row_number == RowNumber::kBigint ? SQL_INT64 : SQL_LONG;
  if (out->getCount(status) != 3 || (out->getType(status, 1) & ~1u) != SQL_DOUBLE) {
    return fields;
  }
  // A dialect-1 database has no BIGINT: there the 64-bit row number is
  // declared DOUBLE PRECISION, exact for every row number it can reach.
  const unsigned declared = out->getType(status, 0) & ~1u;
  fields.row_as_double = row_number == RowNumber::kBigint && declared == SQL_DOUBLE;
  if ((declared != row_type || out->getScale(status, 0) != 0) && !fields.row_as_double) {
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

void CheckRowDeclaration(Status *status, const char *function, const RowFields &fields) {
  if (!fields.usable) {
    char message[kMessageSize];
    std::snprintf(message, sizeof message,
                  "%s: the result must be declared (%s, DOUBLE PRECISION, VARCHAR(n))", function,
                  fields.row_number == RowNumber::kBigint ? "BIGINT" : "INTEGER");
    Raise(status, message);
  }
  CheckDeclaration(status, function, fields.string);
}

}  // namespace quarvel_udr
