// SPDX-License-Identifier: MIT
// The five functions as routines of Firebird's UDR engine, the keyed
// GetRandomAt, PermuteAt and InSample, and the normal and exponential
// values. Their SQL declarations and message layouts come from the routine
// catalogue (tools/routines/routines.txt): QUARVEL_UDR_MESSAGES
// (udr/routines.h) declares each one's messages, sql/quarvel-udr.sql its
// SQL, so neither is written here. The module links its own
// copy of the generator, so its state (0 after load) is shared by every
// attachment of the server process that loaded it, and by nothing else;
// the keyed routines and the ...At forms neither read nor move it.
//
// Unlike the legacy exports, these follow SQL conventions: a NULL argument
// gives NULL and takes no step, and a string call whose arguments do not fit
// the declared result raises an error before anything is drawn or written.
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "random/clock.h"
#include "random/distributions.h"
#include "random/keyed.h"
#include "random/position.h"
#include "random/rows.h"
#include "random/strings.h"
#include "udr/messages.h"
#include "udr/routines.h"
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

// What is wrong with a normal call's mean and stddev, or nullptr: a mean
// that is not finite, a negative (or NaN) stddev, or one so large that
// mean + stddev * z passes the largest double for some |z| <=
// kNormalBound. Rounding is monotone, so when that sum is finite so is
// every value. O(1).
const char *NormalProblem(double mean, double stddev) {
  if (!std::isfinite(mean)) return "mean is not a finite number";
  if (!(stddev >= 0)) return "stddev is negative; it must be 0 or more";
  if (!(std::fabs(mean) + stddev * quarvel::kNormalBound <= DBL_MAX)) {
    return "stddev is too large: |mean| + 8.5 * stddev, beyond the largest value drawn, passes "
           "the largest DOUBLE PRECISION";
  }
  return nullptr;
}

// The same for an exponential call's mean: not positive (or NaN), or so
// large that mean times the largest standard value could overflow. O(1).
const char *ExponentialProblem(double mean) {
  if (!(mean > 0)) return "mean is not positive; it must be above 0";
  if (!(mean * quarvel::kExponentialBound <= DBL_MAX)) {
    return "mean is too large: 37 * mean, beyond the largest value drawn, passes the largest "
           "DOUBLE PRECISION";
  }
  return nullptr;
}

static_assert(quarvel::kNormalBound == 8.5 && quarvel::kExponentialBound == 37.0 &&
                  quarvel::kPermuteMaxSize == 4611686018427387904u,
              "the refusals' texts name the bounds");

}  // namespace

// One file of a UDR module implements the entry point through which the
// engine finds every routine below and in procedures.cpp.
FB_UDR_IMPLEMENT_ENTRY_POINT

// One step; a fraction in [0, 1) for range 0, else an integer below range.
FB_UDR_BEGIN_FUNCTION(GetRandom)
  QUARVEL_UDR_MESSAGES(GetRandom)

  FB_UDR_EXECUTE_FUNCTION {
    out->valueNull = in->rangeNull;
    if (in->rangeNull) {
      return;
    }
    out->value = in->range == 0 ? quarvel::RandomFraction()
                                : static_cast<double>(quarvel::RandomInt(in->range));
  }
FB_UDR_END_FUNCTION

// Sets the state to seed's bit pattern and returns seed. No step.
FB_UDR_BEGIN_FUNCTION(SetRandSeed)
  QUARVEL_UDR_MESSAGES(SetRandSeed)

  FB_UDR_EXECUTE_FUNCTION {
    out->valueNull = in->seedNull;
    if (in->seedNull) {
      return;
    }
    quarvel::SetGeneratorState(in->seed);
    out->value = in->seed;
  }
FB_UDR_END_FUNCTION

// Seeds from the UTC time of day; returns 0. No step.
FB_UDR_BEGIN_FUNCTION(InitRandom)
  QUARVEL_UDR_MESSAGES(InitRandom)

  FB_UDR_EXECUTE_FUNCTION {
    quarvel::SeedFromClock();
    out->valueNull = FB_FALSE;
    out->value = 0;
  }
FB_UDR_END_FUNCTION

// The value of the (n + 1)-th GetRandom(range) after SetRandSeed(seed), n
// taken modulo the period 2^32 (so a negative n counts back from the seed),
// in O(1). Reads and moves no shared state.
FB_UDR_BEGIN_FUNCTION(GetRandomAt)
  QUARVEL_UDR_MESSAGES(GetRandomAt)

  FB_UDR_EXECUTE_FUNCTION {
    out->valueNull = in->seedNull || in->nNull || in->rangeNull;
    if (out->valueNull) {
      return;
    }
    out->value = quarvel::NumberAt(static_cast<uint32_t>(in->seed),
                                   static_cast<uint32_t>(static_cast<uint64_t>(in->n)), in->range);
  }
FB_UDR_END_FUNCTION

// Place i of the permutation of 0 .. size - 1 that seed chooses: distinct i
// give distinct places, so PermuteAt(seed, ROW_NUM - 1, n) numbers n rows
// with unique keys in random order. 1 <= size <= 2^62 and 0 <= i < size, or
// the call is refused naming the argument. Constant expected time. Reads
// and moves no shared state.
FB_UDR_BEGIN_FUNCTION(PermuteAt)
  QUARVEL_UDR_MESSAGES(PermuteAt)

  FB_UDR_EXECUTE_FUNCTION {
    if (in->seedNull || in->iNull || in->sizeNull) {
      out->valueNull = FB_TRUE;
      return;
    }
    const char *problem = nullptr;
    if (in->size < 1) {
      problem = "size is below 1; a permutation has 1 to 4611686018427387904 places";
    } else if (static_cast<uint64_t>(in->size) > quarvel::kPermuteMaxSize) {
      problem = "size is above 4611686018427387904 (2^62), the most places a permutation has";
    } else if (in->i < 0) {
      problem = "i is negative; it counts the places from 0 to size - 1";
    } else if (in->i >= in->size) {
      problem = "i is not below size; it counts the places from 0 to size - 1";
    }
    if (problem != nullptr) {
      quarvel_udr::CallText call("PermuteAt");
      call.Integer("seed", in->seed).Integer("i", in->i).Integer("size", in->size);
      quarvel_udr::Refuse(status, call, "%s", problem);
      return;
    }
    out->valueNull = FB_FALSE;
    out->value = static_cast<ISC_INT64>(quarvel::PermuteAt(
        static_cast<uint32_t>(in->seed), static_cast<uint64_t>(in->i),
        static_cast<uint64_t>(in->size)));
  }
FB_UDR_END_FUNCTION

// Whether the key is in the seed's sample of that fraction of all keys:
// the key's own fraction under the seed is below fraction. It depends on
// the key alone, not on where the row is or what else is read, and the
// samples of one seed are nested. fraction in [0, 1], or refused. Reads and
// moves no shared state.
FB_UDR_BEGIN_FUNCTION(InSample)
  QUARVEL_UDR_MESSAGES(InSample)

  FB_UDR_EXECUTE_FUNCTION {
    if (in->seedNull || in->keyNull || in->fractionNull) {
      out->valueNull = FB_TRUE;
      return;
    }
    if (!(in->fraction >= 0 && in->fraction <= 1)) {
      quarvel_udr::CallText call("InSample");
      call.Integer("seed", in->seed).Integer("key", in->key).Double("fraction", in->fraction);
      quarvel_udr::Refuse(status, call,
                          "fraction is not in [0, 1]; it is the share of keys the sample takes");
      return;
    }
    out->valueNull = FB_FALSE;
    out->value = quarvel::InSample(static_cast<uint32_t>(in->seed),
                                   static_cast<uint64_t>(in->key), in->fraction)
                     ? FB_TRUE
                     : FB_FALSE;
  }
FB_UDR_END_FUNCTION

// A normal value, mean + stddev * z, from two steps of the shared
// generator: after SetRandSeed(seed), the k-th value is
// GetRandomNormalAt(seed, k - 1, mean, stddev). Refused (no step) for a
// mean that is not finite, a negative stddev, or one that could overflow.
FB_UDR_BEGIN_FUNCTION(GetRandomNormal)
  QUARVEL_UDR_MESSAGES(GetRandomNormal)

  FB_UDR_EXECUTE_FUNCTION {
    if (in->meanNull || in->stddevNull) {
      out->valueNull = FB_TRUE;
      return;
    }
    if (const char *problem = NormalProblem(in->mean, in->stddev)) {
      quarvel_udr::CallText call("GetRandomNormal");
      call.Double("mean", in->mean).Double("stddev", in->stddev);
      quarvel_udr::Refuse(status, call, "%s", problem);
      return;
    }
    out->valueNull = FB_FALSE;
    out->value = quarvel::ScaleNormal(in->mean, in->stddev, quarvel::NextNormal());
  }
FB_UDR_END_FUNCTION

// The (n + 1)-th GetRandomNormal(mean, stddev) after SetRandSeed(seed), in
// constant time; n counts modulo 2^31 (two steps a value). Refused as
// GetRandomNormal. Reads and moves no shared state.
FB_UDR_BEGIN_FUNCTION(GetRandomNormalAt)
  QUARVEL_UDR_MESSAGES(GetRandomNormalAt)

  FB_UDR_EXECUTE_FUNCTION {
    if (in->seedNull || in->nNull || in->meanNull || in->stddevNull) {
      out->valueNull = FB_TRUE;
      return;
    }
    if (const char *problem = NormalProblem(in->mean, in->stddev)) {
      quarvel_udr::CallText call("GetRandomNormalAt");
      call.Integer("seed", in->seed).Integer("n", in->n).Double("mean", in->mean)
          .Double("stddev", in->stddev);
      quarvel_udr::Refuse(status, call, "%s", problem);
      return;
    }
    out->valueNull = FB_FALSE;
    out->value = quarvel::ScaleNormal(
        in->mean, in->stddev,
        quarvel::NormalAt(static_cast<uint32_t>(in->seed),
                          static_cast<uint32_t>(static_cast<uint64_t>(in->n))));
  }
FB_UDR_END_FUNCTION

// An exponential value of that mean, mean * x, from two steps of the shared
// generator, as GetRandomNormal. Refused (no step) for a mean that is not
// positive or that could overflow.
FB_UDR_BEGIN_FUNCTION(GetRandomExponential)
  QUARVEL_UDR_MESSAGES(GetRandomExponential)

  FB_UDR_EXECUTE_FUNCTION {
    if (in->meanNull) {
      out->valueNull = FB_TRUE;
      return;
    }
    if (const char *problem = ExponentialProblem(in->mean)) {
      quarvel_udr::CallText call("GetRandomExponential");
      call.Double("mean", in->mean);
      quarvel_udr::Refuse(status, call, "%s", problem);
      return;
    }
    out->valueNull = FB_FALSE;
    out->value = quarvel::ScaleExponential(in->mean, quarvel::NextExponential());
  }
FB_UDR_END_FUNCTION

// The (n + 1)-th GetRandomExponential(mean) after SetRandSeed(seed), in
// constant time; n counts modulo 2^31. Reads and moves no shared state.
FB_UDR_BEGIN_FUNCTION(GetRandomExponentialAt)
  QUARVEL_UDR_MESSAGES(GetRandomExponentialAt)

  FB_UDR_EXECUTE_FUNCTION {
    if (in->seedNull || in->nNull || in->meanNull) {
      out->valueNull = FB_TRUE;
      return;
    }
    if (const char *problem = ExponentialProblem(in->mean)) {
      quarvel_udr::CallText call("GetRandomExponentialAt");
      call.Integer("seed", in->seed).Integer("n", in->n).Double("mean", in->mean);
      quarvel_udr::Refuse(status, call, "%s", problem);
      return;
    }
    out->valueNull = FB_FALSE;
    out->value = quarvel::ScaleExponential(
        in->mean, quarvel::ExponentialAt(static_cast<uint32_t>(in->seed),
                                         static_cast<uint32_t>(static_cast<uint64_t>(in->n))));
  }
FB_UDR_END_FUNCTION

// The two string functions differ only in their kind: the alphabet (the
// draw, and whether the result's character set must be single-byte). The
// output message keeps the declared VARCHAR(n), so the routine reads n
// from it.
#define QUARVEL_UDR_STRING_FUNCTION(name, kind)                                 \
  FB_UDR_BEGIN_FUNCTION(name)                                                   \
    QUARVEL_UDR_MESSAGES(name)                                                  \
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

// Bytes 0xC0..0xFE; the character set must be single-byte and not ASCII.
QUARVEL_UDR_STRING_FUNCTION(RandomStr, HighString)

// The letters A-Z and a-z, in any character set.
QUARVEL_UDR_STRING_FUNCTION(RandomStrE, LetterString)
