#include "random/rows.h"

#include "random/strings.h"

namespace quarvel {

uint32_t DrawHighRow(uint32_t s0, const RowArguments &args, const FillPath &fills, RowDraw &row,
                     unsigned char *text) {
  const uint32_t s1 = Step(s0);
  const uint32_t s2 = Step(s1);
  row.number = NumberFrom(s1, args.range);
  row.length = StringLength(s2, args.min_length, args.max_length);
  FillHighBytes(fills, s2, text, row.length);
  return 2u + row.length;
}

// s1, the number's draw, is the state before the string's length draw: the
// collectors' s0.
uint32_t DrawLetterRow(uint32_t s0, const RowArguments &args, const FillPath &fills,
                       RowDraw &row, unsigned char *text) {
  const uint32_t s1 = Step(s0);
  row.number = NumberFrom(s1, args.range);
  row.length = StringLength(Step(s1), args.min_length, args.max_length);
  if (row.length <= kShortStringMax) {
    ShortLetters letters;
    const uint32_t draws = CollectShortLetters(s1, row.length, letters);
    CopyShort(text, letters.bytes, row.length);
    return 2u + draws;
  }
  return 2u + CollectLetters(fills, s1, text, row.length, FollowingRun{});
}

}  // namespace quarvel
