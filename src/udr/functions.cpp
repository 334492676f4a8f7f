// The five functions as routines of Firebird's UDR engine, and the keyed
// GetRandomAt, each beside the SQL that declares it (sql/quarvel-udr.sql
// declares them all; n is the caller's choice). The module links its own
// copy of the generator, so its state (0 after load) is shared by every
// attachment of the server process that loaded it, and by nothing else;
// GetRandomAt neither reads nor moves it.
//
// Unlike the legacy exports, these follow SQL conventions: a NULL argument
// gives NULL and takes no step, and a string call whose arguments do not fit
// the declared result raises an error before anything is drawn or written.
#include <cstdint>

#include "random/clock.h"
#include "random/position.h"
#include "random/rows.h"
#include "random/strings.h"
#include "udr/messages.h"
#include "udr/udr.h"

namespace {

using quarvel_udr::Alphabet;
using quarvel_udr::ResultField;
using quarvel_udr::Status;

// A string function's call: an error for an unusable declaration, NULL for
// a NULL argument; otherwise checks the arguments against the declared
// result, draws the string straight into the message field (no copy) and
// sets its length and NULL flag. O(len).
template <typename InMessage>
void ExecuteString(Status *status, const char *function, const InMessage *in,
                   unsigned char *out, const ResultField &field,
                   uint32_t (*draw)(int32_t, int32_t, unsigned char *)) {
  if (!quarvel_udr::CheckDeclaration(status, function, field)) {
    return;
  }
  if (in->min_lengthNull || in->max_lengthNull) {
    quarvel_udr::PutNull(out, field.null_offset, true);
    return;
  }
  quarvel_udr::CallText call(function);
  call.Integer("min_length", in->min_length).Integer("max_length", in->max_length);
  if (!quarvel_udr::CheckLengths(status, call, in->min_length, in->max_length, field)) {
    return;
  }
  unsigned char *value = out + field.offset;
  const auto len = static_cast<ISC_USHORT>(
      draw(in->min_length, in->max_length, value + sizeof(ISC_USHORT)));
  quarvel_udr::Put(value, 0, len);
  quarvel_udr::PutNull(out, field.null_offset, false);
}

// The drawing function and the alphabet of each string routine.
template <uint32_t (*kDraw)(int32_t, int32_t, unsigned char *), Alphabet kAlphabet>
struct StringKind {
  static constexpr auto draw = kDraw;
  static constexpr Alphabet alphabet = kAlphabet;
};
using HighString = StringKind<quarvel::DrawHighString, Alphabet::kHighBytes>;
using LetterString = StringKind<quarvel::DrawLetterString, Alphabet::kLetters>;

}  // namespace

// One file of a UDR module implements the entry point through which the
// engine finds every routine below and in procedures.cpp.
FB_UDR_IMPLEMENT_ENTRY_POINT

// CREATE FUNCTION GetRandom(range INTEGER) RETURNS DOUBLE PRECISION
//   EXTERNAL NAME 'quarvel_udr!GetRandom' ENGINE UDR
// One step; a fraction in [0, 1) for range 0, else an integer below range.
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

// CREATE FUNCTION SetRandSeed(seed INTEGER) RETURNS INTEGER
//   EXTERNAL NAME 'quarvel_udr!SetRandSeed' ENGINE UDR
// Sets the state to seed's bit pattern and returns seed. No step.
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

// CREATE FUNCTION InitRandom() RETURNS INTEGER
//   EXTERNAL NAME 'quarvel_udr!InitRandom' ENGINE UDR
// Seeds from the UTC time of day; returns 0. No step.
FB_UDR_BEGIN_FUNCTION(InitRandom)
  FB_UDR_MESSAGE(OutMessage, (FB_INTEGER, value));

  FB_UDR_EXECUTE_FUNCTION {
    quarvel::SeedFromClock();
    out->valueNull = FB_FALSE;
    out->value = 0;
  }
FB_UDR_END_FUNCTION

// CREATE FUNCTION GetRandomAt(seed INTEGER, n BIGINT, range INTEGER)
//   RETURNS DOUBLE PRECISION
//   EXTERNAL NAME 'quarvel_udr!GetRandomAt' ENGINE UDR
// The value of the (n + 1)-th GetRandom(range) after SetRandSeed(seed), n
// taken modulo the period 2^32 (so a negative n counts back from the seed),
// in O(1). Reads and moves no shared state.
FB_UDR_BEGIN_FUNCTION(GetRandomAt)
  FB_UDR_MESSAGE(InMessage, (FB_INTEGER, seed)(FB_BIGINT, n)(FB_INTEGER, range));
  FB_UDR_MESSAGE(OutMessage, (FB_DOUBLE, value));

  FB_UDR_EXECUTE_FUNCTION {
    out->valueNull = in->seedNull || in->nNull || in->rangeNull;
    if (out->valueNull) {
      return;
    }
    out->value = quarvel::NumberAt(static_cast<uint32_t>(in->seed),
                                   static_cast<uint32_t>(static_cast<uint64_t>(in->n)), in->range);
  }
FB_UDR_END_FUNCTION

// The two string functions differ only in their kind: the alphabet (the
// draw, and whether the result's character set must be single-byte). The
// output message keeps the declared VARCHAR(n), so the routine reads n
// from it.
#define QUARVEL_UDR_STRING_FUNCTION(name, kind)                                 \
  FB_UDR_BEGIN_FUNCTION(name)                                                   \
    FB_UDR_MESSAGE(InMessage, (FB_INTEGER, min_length)(FB_INTEGER, max_length)); \
                                                                                \
    FB_UDR_CONSTRUCTOR,                                                         \
        result(quarvel_udr::ReadResultField(status, metadata__, kind::alphabet)) {} \
                                                                                \
    FB_UDR_EXECUTE_FUNCTION {                                                   \
      ExecuteString(status, #name, in, out, result, kind::draw);                \
    }                                                                           \
                                                                                \
    ResultField result;                                                         \
  FB_UDR_END_FUNCTION

// CREATE FUNCTION RandomStr(min_length INTEGER, max_length INTEGER)
//   RETURNS VARCHAR(n) CHARACTER SET WIN1251
//   EXTERNAL NAME 'quarvel_udr!RandomStr' ENGINE UDR
// Bytes 0xC0..0xFE; the character set must be single-byte and not ASCII.
QUARVEL_UDR_STRING_FUNCTION(RandomStr, HighString)

// CREATE FUNCTION RandomStrE(min_length INTEGER, max_length INTEGER)
//   RETURNS VARCHAR(n) CHARACTER SET NONE
//   EXTERNAL NAME 'quarvel_udr!RandomStrE' ENGINE UDR
// The letters A-Z and a-z, in any character set.
QUARVEL_UDR_STRING_FUNCTION(RandomStrE, LetterString)
