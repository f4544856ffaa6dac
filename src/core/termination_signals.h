// SIGTERM, SIGINT and SIGHUP end the agent as they would by default (death
// by that signal: the status a shell sees, no core dump), but only after
// what must not outlive it has been ended.
#pragma once

#include <functional>

#include "core/result.h"

namespace vesk {

// Blocks the three signals in the calling thread, and so in every thread
// it starts afterwards, and starts one thread that waits for them with
// sigwait: on the first, it runs `beforeDying`, then ends the process by
// that signal. `beforeDying` runs in that ordinary thread, not in a signal
// handler, so it may lock and allocate. A signal ignored at start (nohup,
// a shell's background job) stays ignored. Call before any other thread is
// started. Error: "signals: <why>" when the thread cannot be started.
Status endOnTerminationSignals(std::function<void()> beforeDying);

}  // namespace vesk
