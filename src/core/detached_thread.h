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
// The stack is mapped here and unmapped soon after the thread ends (by the
// next thread to start or to end), so its memory goes back to the system:
// glibc would keep up to 40 MiB of finished threads' stacks for reuse,
// their top pages resident (about 2 MB after a burst of 500 connections).
bool startDetachedThread(std::function<void()> body, std::size_t stackBytes);

}  // namespace vesk
