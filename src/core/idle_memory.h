// Giving memory that nothing uses back to the system while the service
// runs: a router cannot spare what a burst of connections left behind.
#pragma once

namespace vesk {

// Returns the heap's free pages (glibc keeps them otherwise: it gives back only
// the top of its heap by itself, and a small allocation left above freed
// ones keeps them all). Cheap when there is little to give back. musl's
// malloc returns freed memory by itself.
void releaseIdleMemory();

}  // namespace vesk
