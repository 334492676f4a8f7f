// SPDX-License-Identifier: MIT
// What the UDR adapter must know about Firebird's character sets: how many
// bytes one character can take, so that a VARCHAR(n) result, whose message
// field holds n times that many bytes, is checked against n characters.
#ifndef QUARVEL_UDR_CHARSETS_H
#define QUARVEL_UDR_CHARSETS_H

namespace quarvel_udr {

// The largest character set id Firebird 3 defines (GB18030).
constexpr unsigned kLastKnownCharset = 69;
// ASCII: one byte per character, but only 0x00..0x7F are valid.
constexpr unsigned kAscii = 2;
// Assumed for an id beyond the known ones: no defined set takes more, so a
// capacity computed with it is never too large.
constexpr unsigned kWidestCharacter = 4;

// Bytes per character of charset id, as RDB$CHARACTER_SETS lists them:
// every set is single-byte except the Unicode and East Asian ones. O(1).
constexpr unsigned MaxBytesPerCharacter(unsigned id) {
  switch (id) {
    case 3:   // UNICODE_FSS
      return 3;
    case 4:   // UTF8
    case 69:  // GB18030
      return 4;
    case 5:   // SJIS_0208
    case 6:   // EUCJ_0208
    case 44:  // KSC_5601
    case 56:  // BIG_5
    case 57:  // GB_2312
    case 67:  // GBK
    case 68:  // CP943C
      return 2;
    default:
      return id <= kLastKnownCharset ? 1 : kWidestCharacter;
  }
}

// Whether a result in charset id can hold the bytes 0xC0..0xFE: a
// single-byte set other than ASCII, whose characters stop at 0x7F.
constexpr bool HoldsHighBytes(unsigned id) {
  return id != kAscii && MaxBytesPerCharacter(id) == 1;
}

}  // namespace quarvel_udr

#endif  // QUARVEL_UDR_CHARSETS_H
