// SPDX-License-Identifier: MIT
#include "random/fill.h"

#include <atomic>

#include "random/fill_paths.h"
#include "random/step.h"

namespace quarvel {

namespace {

// A letter draw's byte: kLetterBase .. kLetterBase + 57.
constexpr uint32_t LetterOf(uint32_t s) {
  return kLetterBase + static_cast<uint32_t>(ScaleToRange(s, kLetterRange));
}

constexpr bool IsLetter(uint32_t c) { return c < kGapFirst || c > kGapLast; }

// The portable lanes: four chains of a multiply and an add, enough to hide
// the chain's latency behind the work of the other lanes without running
// out of registers.
constexpr uint32_t kScalarLanes = 4;
constexpr Affine kScalarBlock = StepPower(kScalarLanes);

struct ScalarStarts {
  Affine at[kScalarLanes];
};

constexpr ScalarStarts MakeScalarStarts() {
  ScalarStarts t{};
  for (uint32_t j = 0; j < kScalarLanes; ++j) t.at[j] = StepPower(j + 1);
  return t;
}

constexpr ScalarStarts kScalarStarts = MakeScalarStarts();

// Sets lane j to the state j + 1 steps after s.
void StartScalarLanes(uint32_t s, uint32_t (&lane)[kScalarLanes]) {
  for (uint32_t j = 0; j < kScalarLanes; ++j) {
    lane[j] = kScalarStarts.at[j].mult * s + kScalarStarts.at[j].plus;
  }
}

bool AlwaysSupported() { return true; }

}  // namespace

void FillHighBytesPlain(uint32_t s, unsigned char *out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    s = Step(s);
    out[i] = static_cast<unsigned char>(kHighBase + ScaleToRange(s, kHighRange));
  }
}

uint32_t FilterLetterDrawsPlain(uint32_t s, unsigned char *out, uint32_t n) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    s = Step(s);
    const uint32_t c = LetterOf(s);
    if (IsLetter(c)) {
      out[kept++] = static_cast<unsigned char>(c);
    }
  }
  return kept;
}

uint32_t CollectLettersPlain(uint32_t s0, unsigned char *out, uint32_t len) {
  uint32_t s = Step(s0);  // the length draw
  uint32_t draws = 0;
  for (uint32_t kept = 0; kept < len;) {
    s = Step(s);
    ++draws;
    const uint32_t c = LetterOf(s);
    if (IsLetter(c)) {
      out[kept++] = static_cast<unsigned char>(c);
    }
  }
  return draws;
}

#if !defined(QUARVEL_FILL_SSE2)
void FillShortHighBytes(uint32_t s, unsigned char *out, uint32_t n) {
  FillHighBytesPlain(s, out, n);
}

uint32_t CollectShortLetters(uint32_t s0, uint32_t len, ShortLetters &to) {
  return CollectLettersPlain(s0, to.bytes, len);
}
#endif

void FillHighBytesLanes(uint32_t s, unsigned char *out, uint32_t n) {
  uint32_t lane[kScalarLanes];
  StartScalarLanes(s, lane);
  unsigned char *at = out;
  for (uint32_t blocks = n / kScalarLanes; blocks != 0; --blocks, at += kScalarLanes) {
    for (uint32_t j = 0; j < kScalarLanes; ++j) {
      at[j] = static_cast<unsigned char>(kHighBase + ScaleToRange(lane[j], kHighRange));
      lane[j] = lane[j] * kScalarBlock.mult + kScalarBlock.plus;
    }
  }
  const uint32_t done = n - n % kScalarLanes;
  FillHighBytesPlain(Jump(s, done), out + done, n - done);
}

// Stores every draw at out[kept] and advances kept only past letters, so no
// branch depends on the draw. kept <= the draws so far < n, so no store
// reaches out[n]; a rejected draw leaves scratch at out[kept].
uint32_t FilterLetterDrawsLanes(uint32_t s, unsigned char *out, uint32_t n) {
  uint32_t lane[kScalarLanes];
  StartScalarLanes(s, lane);
  uint32_t kept = 0;
  for (uint32_t blocks = n / kScalarLanes; blocks != 0; --blocks) {
    for (uint32_t j = 0; j < kScalarLanes; ++j) {
      const uint32_t c = LetterOf(lane[j]);
      out[kept] = static_cast<unsigned char>(c);
      kept += IsLetter(c) ? 1u : 0u;
      lane[j] = lane[j] * kScalarBlock.mult + kScalarBlock.plus;
    }
  }
  const uint32_t done = n - n % kScalarLanes;
  return kept + FilterLetterDrawsPlain(Jump(s, done), out + kept, n - done);
}

const FillPath kFillPaths[] = {
    {"plain", AlwaysSupported, FillHighBytesPlain, FilterLetterDrawsPlain},
    {"lanes", AlwaysSupported, FillHighBytesLanes, FilterLetterDrawsLanes},
#if defined(QUARVEL_FILL_SSE2)
    {"sse2", AlwaysSupported, FillHighBytesSse2, FilterLetterDrawsSse2},
#endif
#if defined(QUARVEL_FILL_AVX2)
    {"avx2", Avx2Supported, FillHighBytesAvx2, FilterLetterDrawsAvx2},
#endif
};
const size_t kFillPathCount = sizeof kFillPaths / sizeof kFillPaths[0];

namespace {

// Resolved on first use rather than at load, so loading runs no code. Two
// threads that race here store the same pointer.
std::atomic<const FillPath *> chosen_path{nullptr};

const FillPath &ResolveFillPath() {
  const FillPath *best = &kFillPaths[0];
  for (const FillPath &p : kFillPaths) {
    if (p.supported()) best = &p;
  }
  chosen_path.store(best, std::memory_order_relaxed);
  return *best;
}

}  // namespace

const FillPath &ChosenFillPath() {
  const FillPath *p = chosen_path.load(std::memory_order_relaxed);
  return p != nullptr ? *p : ResolveFillPath();
}

void FillHighBytesDispatched(uint32_t s, unsigned char *out, uint32_t n) {
  ChosenFillPath().high_bytes(s, out, n);
}

}  // namespace quarvel
