#include "udr/messages.h"

#include <cstdio>

#include "random/strings.h"
#include "udr/charsets.h"

namespace quarvel_udr {

namespace {

// Long enough for every message below with 11-digit numbers and a function
// name; snprintf cuts anything longer instead of overrunning.
constexpr size_t kMessageSize = 256;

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

RowFields ReadRowFields(Status *status, ::Firebird::IRoutineMetadata *routine, bool high_bytes) {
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

void CheckRowDeclaration(Status *status, const char *function, const RowFields &fields) {
  if (!fields.usable) {
    char message[kMessageSize];
    std::snprintf(message, sizeof message,
                  "%s: the result must be declared (INTEGER, DOUBLE PRECISION, VARCHAR(n))",
                  function);
    Raise(status, message);
  }
  CheckDeclaration(status, function, fields.string);
}

}  // namespace quarvel_udr
