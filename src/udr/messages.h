// SPDX-License-Identifier: MIT
// The checks between the engine's messages and the generator: what a
// routine's declared result must be, where its fields lie in the output
// message, and the errors for calls that the declared result cannot serve.
//
// Errors go to the engine through the Firebird status alone: no C++
// exception is thrown anywhere in the module, so its error path needs no
// unwinder, whatever runtime the engine was built with or has loaded (a
// statically linked 32-bit MinGW module otherwise registers its unwind
// tables with a libgcc DLL that the process may already hold, and its own
// throw then finds no handler). A check that refuses sets the error and
// returns false; its caller returns at once and writes nothing more.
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

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "udr/udr.h"

namespace quarvel_udr {

// Sets a Firebird error whose text is message on status. The status copies
// the text, so a local buffer may be passed. Returns false, so that a check
// can end with `return Refuse(...)`.
bool SetError(Status *status, const char *message);

// A call as made, for the text of its refusal: "Routine(name = value, ...)",
// the arguments by their SQL names in declaration order. Add every argument
// of the call, so that the refusal shows the whole of it. Adding one only
// records it: the text is formatted when c_str() first asks for it, on a
// refusal, so a call that passes its checks pays a few stores for it. The
// routine's and the arguments' names must outlive the object (string
// literals). Fixed storage: arguments past kMaxArguments are left out, and
// text past kSize is cut, never overrun.
class CallText {
 public:
  // The most bytes of text a call keeps, its terminator included.
  static constexpr size_t kSize = 400;
  // The most arguments a call keeps; the routines take at most six.
  static constexpr size_t kMaxArguments = 8;

  explicit CallText(const char *routine) : routine_(routine) {}
  CallText &Integer(const char *name, int64_t value) {
    Add(Argument{name, false, value, 0.0});
    return *this;
  }
  // A double in its shortest form that reads back as the same value.
  CallText &Double(const char *name, double value) {
    Add(Argument{name, true, 0, value});
    return *this;
  }
  const char *c_str();

 private:
  struct Argument {
    const char *name;
    bool is_double;
    int64_t integer;
    double real;
  };

  void Add(const Argument &argument) {
    if (count_ < kMaxArguments) arguments_[count_++] = argument;
  }

  const char *routine_;
  Argument arguments_[kMaxArguments];
  size_t count_ = 0;
  char text_[kSize];
  bool formatted_ = false;
};

// Refuses call: sets the error "<call>: <reason>", the reason formatted as
// by printf and naming the argument at fault by its SQL name. Returns false.
bool Refuse(Status *status, CallText &call, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Owns a metadata reference for the length of a scope; a null one (the
// engine's call failed, and the status says why) is not released.
class MetadataRef {
 public:
  explicit MetadataRef(::Firebird::IMessageMetadata *metadata) : metadata_(metadata) {}
  ~MetadataRef() {
    if (metadata_ != nullptr) metadata_->release();
  }
  MetadataRef(const MetadataRef &) = delete;
  MetadataRef &operator=(const MetadataRef &) = delete;
  ::Firebird::IMessageMetadata *operator->() const { return metadata_; }
  ::Firebird::IMessageMetadata *get() const { return metadata_; }

 private:
  ::Firebird::IMessageMetadata *metadata_;
};

// What is wrong with a string result's declaration, if anything.
enum class Declaration { kUsable, kNotVarchar, kNoHighBytes };

// The bytes a string routine writes: 0xC0..0xFE (RandomStr and its rows),
// which need a single-byte character set other than ASCII, or letters,
// which every character set holds.
enum class Alphabet { kHighBytes, kLetters };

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
// in a character set that holds the alphabet's bytes.
ResultField ReadVarcharField(Status *status, ::Firebird::IMessageMetadata *out, unsigned index,
                             Alphabet alphabet);

// A string function's declared result (see ReadVarcharField).
ResultField ReadResultField(Status *status, ::Firebird::IRoutineMetadata *routine,
                            Alphabet alphabet);

// Sets the error for a declaration that ReadVarcharField found unusable,
// naming routine, and returns false; true for a usable one. O(1).
bool CheckDeclaration(Status *status, const char *routine, const ResultField &field);

// Refuses a string call that the length rule cannot serve inside the
// declared result: a negative min_length, a max_length below it, or
// lengths that could draw more characters than the result holds. Returns
// whether the call may go on.
bool CheckLengths(Status *status, CallText &call, int32_t min, int32_t max,
                  const ResultField &field);

// The type of a rows procedure's row number: INTEGER for the rows counted
// from 1 of one call, BIGINT for seeded rows, which may start far on.
enum class RowNumber { kInteger, kBigint };

// Refuses a seeded rows call whose first_row the procedure cannot serve: a
// negative one; one that may not be skipped (may_skip false: the answer of
// rows.h's MaySkipHighRows or MaySkipLetterRows, whose skip limit the
// refusal states for these lengths); or one whose last row's number,
// first_row + row_total, would not fit a BIGINT. The lengths must have
// passed CheckLengths. Returns whether the call may go on.
bool CheckFirstRow(Status *status, CallText &call, int64_t first_row, int32_t row_total,
                   int32_t min, int32_t max, bool may_skip);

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
RowFields ReadRowFields(Status *status, ::Firebird::IRoutineMetadata *routine, Alphabet alphabet,
                        RowNumber row_number = RowNumber::kInteger);

// Sets the error for a rows declaration that ReadRowFields found unusable,
// or whose VARCHAR is, naming routine, and returns false; true otherwise.
bool CheckRowDeclaration(Status *status, const char *routine, const RowFields &fields);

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
