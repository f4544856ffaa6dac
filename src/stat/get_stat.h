// The status snapshot: two readings of processors and interfaces half a
// second apart, then memory, swap, host and disk figures.
#pragma once

#include <functional>

#include "core/console.h"
#include "core/result.h"
#include "hoststats/host_paths.h"
#include "json/json.h"
#include "stat/disk.h"

namespace vesk::stat {

// What a snapshot reads, how it waits and where its lines go.
struct StatSources {
    hoststats::HostPaths first;   // the first readings of processors and interfaces
    hoststats::HostPaths second;  // every reading after the wait
    std::function<void()> wait;   // called at the end of the first readings; returns
                                  // once the second readings may start
    UsageReader usage;            // the disk steps' file-system usage
    LineSink lines;               // the disk steps' console lines
};

// The snapshot map ("cpu", "disk", "disks", "host", "mem", "net", "walled"),
// or the error of the first failing step, unchanged. A fault inside a step
// throws UnexpectedFailure.
Result<json::Value> GetStat(const StatSources& sources);

// The agent's snapshot: both readings where the environment puts the host
// (read anew at each call), the 500 ms window started before the first
// readings, statfs with its 1 s limit, the lines on standard output.
Result<json::Value> GetStat();

}  // namespace vesk::stat
