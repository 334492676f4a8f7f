// The five functions as routines of Firebird's UDR engine: a thin adapter
// between the engine's messages and the generator. The module links its own
// copy of the generator, so its state (0 after load) is shared by
// every attachment of the server process that loaded it, and by nothing else.
//
// Unlike the legacy exports, these follow SQL conventions: a NULL argument
// gives NULL and takes no step, and a string call whose arguments do not fit
// the declared result raises an error before anything is drawn or written.
#define FB_UDR_STATUS_TYPE ::Firebird::ThrowStatusWrapper
#include <firebird/UdrCppEngine.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "random/generator.h"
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

 private:
  ::Firebird::IMessageMetadata *metadata_;
};

// Reads the declared result of a string function when the engine
// instantiates the routine. The result must be a VARCHAR and, for a
// function that writes the bytes 0xC0..0xFE (high_bytes), in a character
// set that holds them; a declaration that is not is recorded here and
// reported by every call (CheckDeclaration): an error raised while the
// engine instantiates a routine leaves the caller's transaction unable to
// commit if a PSQL handler catches it.
ResultField ReadResultField(Status *status, ::Firebird::IRoutineMetadata *routine,
                            bool high_bytes) {
  MetadataRef out(routine->getOutputMetadata(status));
  ResultField field;
  field.charset = out->getCharSet(status, 0);
  if ((out->getType(status, 0) & ~1u) != SQL_VARYING) {
    field.declaration = Declaration::kNotVarchar;
  } else if (high_bytes && !quarvel_udr::HoldsHighBytes(field.charset)) {
    field.declaration = Declaration::kNoHighBytes;
  }
  field.offset = out->getOffset(status, 0);
  field.null_offset = out->getNullOffset(status, 0);
  field.characters =
      out->getLength(status, 0) / quarvel_udr::MaxBytesPerCharacter(field.charset);
  return field;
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
