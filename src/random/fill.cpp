#include "fill.h"

#include "generator.h"

namespace quarvel {

void FillHighBytesPlain(uint32_t s, unsigned char *out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    s = Step(s);
    out[i] = static_cast<unsigned char>(kHighBase + ScaleToRange(s, kHighCount));
  }
}

uint32_t FillLettersPlain(uint32_t s, unsigned char *out, uint32_t n) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    s = Step(s);
    const uint32_t c = kLetterBase + static_cast<uint32_t>(ScaleToRange(s, kLetterSpan));
    if (c < kGapFirst || c > kGapLast) {
      out[kept++] = static_cast<unsigned char>(c);
    }
  }
  return kept;
}

void FillHighBytes(uint32_t s, unsigned char *out, uint32_t n) {
  FillHighBytesPlain(s, out, n);
}

uint32_t FillLetters(uint32_t s, unsigned char *out, uint32_t n) {
  return FillLettersPlain(s, out, n);
}

}  // namespace quarvel
