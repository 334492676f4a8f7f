// The fill paths of the benchmark's baseline module: those that every
// processor of the target runs, without the ones chosen at run time. Linked
// in place of the library's own table (src/random/fill_paths.cpp), so that
// the module picks the widest of these as a processor without AVX2 does.
#include "random/fill_paths.h"

namespace quarvel {

const FillPath kFillPaths[] = {
    {"plain", AlwaysSupported, FillHighBytesPlain, FilterLetterDrawsPlain},
    {"lanes", AlwaysSupported, FillHighBytesLanes, FilterLetterDrawsLanes},
#if defined(QUARVEL_FILL_SSE2)
    {"sse2", AlwaysSupported, FillHighBytesSse2, FilterLetterDrawsSse2},
#endif
};
const size_t kFillPathCount = sizeof kFillPaths / sizeof kFillPaths[0];

}  // namespace quarvel
