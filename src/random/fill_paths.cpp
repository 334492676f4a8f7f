// The paths ChosenFillPath chooses from (see fill_paths.h for why the table
// has a file of its own).
#include "random/fill_paths.h"

namespace quarvel {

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

}  // namespace quarvel
