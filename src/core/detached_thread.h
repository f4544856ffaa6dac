// Threads that run on their own, with a small stack: the connection
// threads and the helpers of the snapshot. The 8 MiB default stack would
// exhaust a 32-bit router's address space after a few hundred threads.
#pragma once

#include <cstddef>
#include <functional>

namespace vesk {

// Runs `body` on a new thread with a stack of `stackBytes` (at least the
// system's minimum) and returns at once; nobody waits for the thread. False
// when the thread could not be started; `body` has not run then. Nothing
// may escape `body`: it would end the process.
//
// Stacks are mapped here and kept for the next thread once their thread
// has ended, so a busy server maps and faults in no new stack per
// connection (unmapping costs every processor a TLB flush). glibc's own
// cache would do the same but keep up to 40 MiB of stacks for good, their
// top pages resident: about 2 MB after a burst of 500 connections.
bool startDetachedThread(std::function<void()> body, std::size_t stackBytes);

// Unmaps the stacks no thread uses, for when the service is quiet after a
// burst: their memory goes back to the system.
void releaseUnusedStacks();

}  // namespace vesk
