// The checks between the engine's messages and the generator: what a
// routine's declared result must be, where its fields lie in the output
// message, and the errors for calls that the declared result cannot serve.
//
// A routine reads its declared result once, when the engine instantiates
// it, and records there whether the declaration is usable; every call then
// reports an unusable one (an error raised while the engine instantiates a
// routine leaves the caller's transaction unable to commit if a PSQL
// handler catches it). A call's own checks come before it draws or writes
// anything, so a rejected call leaves both the sequence and the output
// message as they were.
#ifndef QUARVEL_UDR_MESSAGES_H
#define QUARVEL_UDR_MESSAGES_H

#include <cstdint>
#include <cstring>

#include "udr/udr.h"

namespace quarvel_udr {

// Raises a Firebird error whose text is message. The status copies the
// text, so a local buffer may be passed. Never returns.
[[noreturn]] void Raise(Status *status, const char *message);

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

// What is wrong with a string result's declaration, if anything.
enum class Declaration { kUsable, kNotVarchar, kNoHighBytes };

// Where a VARCHAR result lives in the output message and how many
// characters it was declared with.
struct ResultField {
  Declaration declaration = Declaration::kUsable;
  unsigned charset = 0;
  unsigned offset = 0;
  unsigned null_offset = 0;
  uint32_t characters = 0;
};

// Reads field index of a routine's output message, which must be a VARCHAR
// and, for a routine that writes the bytes 0xC0..0xFE (high_bytes), in a
// character set that holds them.
ResultField ReadVarcharField(Status *status, ::Firebird::IMessageMetadata *out, unsigned index,
                             bool high_bytes);

// A string function's declared result (see ReadVarcharField).
ResultField ReadResultField(Status *status, ::Firebird::IRoutineMetadata *routine,
                            bool high_bytes);

// Raises the error for a declaration that ReadVarcharField found unusable,
// naming function. O(1) for a usable one.
void CheckDeclaration(Status *status, const char *function, const ResultField &field);

// Rejects a string call that the length rule cannot serve inside the
// declared result: a negative minimum, a maximum below the minimum, or a
// maximum that could draw more characters than the result holds.
void CheckLengths(Status *status, const char *function, int32_t min, int32_t max,
                  const ResultField &field);

// The type of a rows procedure's row number: INTEGER for the rows counted
// from 1 of one call, BIGINT for seeded rows, which may start far on.
enum class RowNumber { kInteger, kBigint };

// Rejects a seeded rows call whose first_row the procedure cannot serve: a
// negative one; one beyond the skip limit of rows.h for these lengths,
// unless fixed_steps (every row takes the same steps, so the skip takes
// O(1)); or one whose last row's number, first_row + row_total, would not
// fit a BIGINT. The lengths must have passed CheckLengths.
void CheckFirstRow(Status *status, const char *function, int64_t first_row, int32_t row_total,
                   int32_t min, int32_t max, bool fixed_steps);

// Where a rows procedure's declared result (the row number, DOUBLE
// PRECISION, VARCHAR(n)) lives in the output message; usable is false for a
// declaration of other types.
struct RowFields {
  RowNumber row_number = RowNumber::kInteger;
  bool usable = false;
  // The BIGINT row number declared DOUBLE PRECISION (a dialect-1 database).
  bool row_as_double = false;
  unsigned row_offset = 0;
  unsigned row_null_offset = 0;
  unsigned number_offset = 0;
  unsigned number_null_offset = 0;
  ResultField string;
};

// A rows procedure's declared result: three fields of those types, the
// VARCHAR read as ReadVarcharField reads a string function's.
RowFields ReadRowFields(Status *status, ::Firebird::IRoutineMetadata *routine, bool high_bytes,
                        RowNumber row_number = RowNumber::kInteger);

// Raises the error for a rows declaration that ReadRowFields found
// unusable, or whose VARCHAR is, naming function.
void CheckRowDeclaration(Status *status, const char *function, const RowFields &fields);

// Stores value at offset of a message, which need not be aligned for it.
template <typename T>
void Put(unsigned char *message, unsigned offset, const T &value) {
  std::memcpy(message + offset, &value, sizeof value);
}

// Stores a field's NULL flag.
inline void PutNull(unsigned char *message, unsigned null_offset, bool is_null) {
  Put<ISC_SHORT>(message, null_offset, is_null ? FB_TRUE : FB_FALSE);
}

}  // namespace quarvel_udr

#endif  // QUARVEL_UDR_MESSAGES_H
