// Preloaded into the JVM of the compression-failure suite: the library's
// exported compressContainer is interposed by this one, which always fails,
// so that the host sees the events of a failed compression. Nothing else of
// the library is replaced.
#include "ox/packing.h"

extern "C" OX_API int compressContainer(bvec *, int, int, int) { return -1; }
