#include "core/idle_memory.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstddef>

namespace vesk {

namespace {

#ifdef __GLIBC__
// Free heap below this stays: a trim walks the whole heap, and a snapshot
// frees about this much anyway.
constexpr std::size_t kTrimAbove = 256 * 1024;
#endif

}  // namespace

void releaseIdleMemory() {
#ifdef __GLIBC__
    if (struct mallinfo2 m = ::mallinfo2(); m.fordblks >= kTrimAbove) ::malloc_trim(0);
#endif
}

}  // namespace vesk
