// SPDX-License-Identifier: MIT
#include "udr/messages.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "random/rows.h"
#include "random/strings.h"
#include "udr/charsets.h"

namespace quarvel_udr {

namespace {

// Long enough for any reason below with 20-digit numbers, and a message for
// a call's text (CallText's storage) and its reason;
// snprintf cuts anything longer instead of overrunning.
constexpr size_t kReasonSize = 320;
// The three parts of a message are the call's text (at most 399 characters), ": " and the reason
// (at most 319). With the terminator that makes 721 bytes, so 722 holds any message Refuse builds
// without a second cut.
constexpr size_t kMessageSize = CallText::kSize + 2 + kReasonSize;

}  // namespace

bool SetError(Status *status, const char *message) {
  // Firebird reads the vector as tagged values up to isc_arg_end, so the terminator must stay
  // last. The message travels as a pointer cast to ISC_STATUS, not as bytes in the vector.
  const ISC_STATUS vector[] = {isc_arg_gds, isc_random, isc_arg_string,
                               reinterpret_cast<ISC_STATUS>(message), isc_arg_end};
  status->setErrors(vector);
  return false;
}

namespace {

// Appends "name = value" to text, which holds used bytes, after ", " unless
// it is the first argument; cuts what does not fit in CallText::kSize.
void AppendArgument(char *text, size_t &used, bool first, const char *name, const char *value) {
  constexpr size_t kSize = CallText::kSize;
  // At used = kSize - 1 only the terminator's byte is left, so a text that has been cut takes no
  // further arguments.
  if (used + 1 >= kSize) return;
  const int written =
      std::snprintf(text + used, kSize - used, "%s%s = %s", first ? "" : ", ", name, value);
  // snprintf returns the length it wanted, not the length it stored, hence the clamp. With used =
  // 390 and a 20-byte piece it stores 9 bytes and returns 20; used becomes 399 rather than 410,
  // and kSize - used never wraps below zero.
  if (written > 0) used = std::min(kSize - 1, used + static_cast<size_t>(written));
}

// The fewest significant digits that strtod reads back as value, as a
// plain number where one of up to 16 digits says it (10, not 1e+01): what
// a user typed, for the values a user types.
void FormatDouble(char (&digits)[32], double value) {
  const double magnitude = value < 0 ? -value : value;
  const bool plain = magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16);
  // Each pass tries one more digit. For 10, precision 1 gives "1e+01", which reads back correctly
  // but has an exponent although the value counts as plain, so precision 2 gives "10". For 1e20,
  // which is not plain, "1e+20" is accepted at once. A NaN equals nothing, so its loop runs out
  // and leaves the last text in digits.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(digits, sizeof digits, "%.*g", precision, value);
    if (std::strtod(digits, nullptr) == value &&
        (!plain || std::strchr(digits, 'e') == nullptr || precision == 17)) {
      break;
    }
  }
}

}  // namespace

// Formats the call from what was recorded, once; later calls return the
// same text.
const char *CallText::c_str() {
  // The arguments are read only on the first call, so every one must be added before it; a later
  // one would not show in the text.
  if (formatted_) return text_;
  formatted_ = true;
  const int started = std::snprintf(text_, kSize, "%s(", routine_);
  size_t used = started < 0 ? 0
                : static_cast<size_t>(started) < kSize ? static_cast<size_t>(started)
                                                       : kSize - 1;
  for (size_t i = 0; i < count_; ++i) {
    char digits[32];
    if (arguments_[i].is_double) {
      FormatDouble(digits, arguments_[i].real);
    } else {
      std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(arguments_[i].integer));
    }
    AppendArgument(text_, used, i == 0, arguments_[i].name, digits);
  }
  // The closing parenthesis needs a byte besides the terminator, so used may be at most 398 here.
  // A text already cut at 399 ends without it and keeps the terminator snprintf wrote.
  if (used + 1 < kSize) {
    text_[used++] = ')';
    text_[used] = '\0';
  }
  return text_;
}

// The reason is formatted apart from the call's text, so a long argument list cannot push the
// reason out of the message: each is cut to its own size. The variadic arguments are not converted
// to the format's types, which is why callers cast to long, unsigned long or long long.
bool Refuse(Status *status, CallText &call, const char *format, ...) {
  char reason[kReasonSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  char message[kMessageSize];
  std::snprintf(message, sizeof message, "%s: %s", call.c_str(), reason);
  return SetError(status, message);
}

ResultField ReadVarcharField(Status *status, ::Firebird::IMessageMetadata *out, unsigned index,
                             Alphabet alphabet) {
  ResultField field;
  field.charset = out->getCharSet(status, index);
  // The low bit of a Firebird SQL type marks a nullable field, so it is masked off: 449 and 448
  // are both SQL_VARYING.
  if ((out->getType(status, index) & ~1u) != SQL_VARYING) {
    field.declaration = Declaration::kNotVarchar;
  } else if (alphabet == Alphabet::kHighBytes && !HoldsHighBytes(field.charset)) {
    field.declaration = Declaration::kNoHighBytes;
  }
  field.offset = out->getOffset(status, index);
  field.null_offset = out->getNullOffset(status, index);
  // getLength counts bytes, while the length checks count characters. In a set of up to 4 bytes
  // per character, VARCHAR(10) reports 40 bytes and becomes 10 here.
  field.characters = out->getLength(status, index) / MaxBytesPerCharacter(field.charset);
  return field;
}

ResultField ReadResultField(Status *status, ::Firebird::IRoutineMetadata *routine,
                            Alphabet alphabet) {
  MetadataRef out(routine->getOutputMetadata(status));
  // The default field says kUsable but has 0 characters, so CheckLengths then refuses any lengths
  // that could give a non-empty string.
  if (out.get() == nullptr) return ResultField{};
  return ReadVarcharField(status, out.get(), 0, alphabet);
}

bool CheckDeclaration(Status *status, const char *routine, const ResultField &field) {
  if (field.declaration == Declaration::kUsable) {
    return true;
  }
  char message[kMessageSize];
  if (field.declaration == Declaration::kNotVarchar) {
    std::snprintf(message, sizeof message, "%s: the result must be declared VARCHAR(n)", routine);
  } else {
    std::snprintf(message, sizeof message,
                  "%s: the result must be declared in a single-byte character set "
                  "other than ASCII (character set id %u is not)",
                  routine, field.charset);
  }
  return SetError(status, message);
}

// The order matters: LongestString is asked only once 0 <= min <= max holds. With min 3 and max 8
// the longest string has 7 characters, so VARCHAR(7) passes and VARCHAR(6) is refused; with both
// at 8, VARCHAR(8) is needed.
bool CheckLengths(Status *status, CallText &call, int32_t min, int32_t max,
                  const ResultField &field) {
  const auto declared = static_cast<unsigned long>(field.characters);
  if (min < 0) {
    return Refuse(status, call, "min_length is negative; the result is declared VARCHAR(%lu)",
                  declared);
  }
  if (max < min) {
    return Refuse(status, call,
                  "max_length is below min_length; the result is declared VARCHAR(%lu)",
                  declared);
  }
  const uint32_t longest = quarvel::LongestString(min, max);
  if (longest > field.characters) {
    if (max > min) {
      return Refuse(status, call,
                    "max_length allows strings of up to %lu characters (max_length - 1); the "
                    "result is declared VARCHAR(%lu)",
                    static_cast<unsigned long>(longest), declared);
    }
    return Refuse(status, call,
                  "min_length = max_length asks for strings of %lu characters; the result is "
                  "declared VARCHAR(%lu)",
                  static_cast<unsigned long>(longest), declared);
  }
  return true;
}

bool CheckFirstRow(Status *status, CallText &call, int64_t first_row, int32_t row_total,
                   int32_t min, int32_t max, bool may_skip) {
  if (first_row < 0) {
    return Refuse(status, call,
                  "first_row is negative; it counts the rows before the first one returned, "
                  "from 0");
  }
  // The decision is the caller's; the limit is worked out here only to be quoted in the refusal.
  if (!may_skip) {
    const uint32_t longest = quarvel::LongestString(min, max);
    const uint64_t limit = quarvel::SkipLimit(longest);
    return Refuse(status, call,
                  "first_row is beyond the skip limit; with min_length %ld and max_length %ld at "
                  "most %llu rows can be skipped (first_row * (%llu + longest string %lu) <= "
                  "%llu)",
                  static_cast<long>(min), static_cast<long>(max),
                  static_cast<unsigned long long>(limit),
                  static_cast<unsigned long long>(quarvel::kSkipRowWeight),
                  static_cast<unsigned long>(longest),
                  static_cast<unsigned long long>(quarvel::kSkipBudget));
  }
  // Subtracting from INT64_MAX avoids the signed overflow that first_row + row_total could cause,
  // and the row_total > 0 test keeps the subtraction itself in range. With row_total 5, a
  // first_row of INT64_MAX - 5 passes and INT64_MAX - 4 is refused.
  if (row_total > 0 && first_row > INT64_MAX - row_total) {
    return Refuse(status, call,
                  "first_row + row_total, the last row's number, would pass %lld, the largest "
                  "BIGINT",
                  static_cast<long long>(INT64_MAX));
  }
  return true;
}

RowFields ReadRowFields(Status *status, ::Firebird::IRoutineMetadata *routine, Alphabet alphabet,
                        RowNumber row_number) {
  MetadataRef out(routine->getOutputMetadata(status));
  RowFields fields;
  // Set before any early return, because CheckRowDeclaration takes the expected type's name from
  // it when the declaration is unusable.
  fields.row_number = row_number;
  if (out.get() == nullptr) return fields;
  const unsigned row_type = row_number == RowNumber::kBigint ? SQL_INT64 : SQL_LONG;
  // The count is tested first, so fields 0 to 2 are known to exist before they are read.
  if (out->getCount(status) != 3 || (out->getType(status, 1) & ~1u) != SQL_DOUBLE) {
    return fields;
  }
  // A dialect-1 database has no BIGINT: there the 64-bit row number is
  // declared DOUBLE PRECISION, exact for every row number it can reach.
  const unsigned declared = out->getType(status, 0) & ~1u;
  fields.row_as_double = row_number == RowNumber::kBigint && declared == SQL_DOUBLE;
  // A scaled NUMERIC can share the integer's storage type, but the row number is stored unscaled:
  // with scale -2, row 5 would read as 0.05.
  if ((declared != row_type || out->getScale(status, 0) != 0) && !fields.row_as_double) {
    return fields;
  }
  // This covers the field count and the first two types only; the VARCHAR's own verdict is kept in
  // string.declaration.
  fields.usable = true;
  fields.row_offset = out->getOffset(status, 0);
  fields.row_null_offset = out->getNullOffset(status, 0);
  fields.number_offset = out->getOffset(status, 1);
  fields.number_null_offset = out->getNullOffset(status, 1);
  fields.string = ReadVarcharField(status, out.get(), 2, alphabet);
  return fields;
}

bool CheckRowDeclaration(Status *status, const char *routine, const RowFields &fields) {
  // usable must be tested first: when it is false, string may still hold its defaults, which
  // CheckDeclaration would accept as kUsable.
  if (!fields.usable) {
    char message[kMessageSize];
    std::snprintf(message, sizeof message,
                  "%s: the result must be declared (%s, DOUBLE PRECISION, VARCHAR(n))", routine,
                  fields.row_number == RowNumber::kBigint ? "BIGINT" : "INTEGER");
    return SetError(status, message);
  }
  return CheckDeclaration(status, routine, fields.string);
}

}  // namespace quarvel_udr
