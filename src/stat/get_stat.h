// The status snapshot: two readings of processors and interfaces half a
// second apart, then memory, swap, host and disk figures.
#pragma once

#include "core/result.h"
#include "httpkit/json.h"

namespace vesk::stat {

// The snapshot map ("cpu", "disk", "disks", "host", "mem", "net", "walled"),
// or the error of the first failing step, unchanged. A fault inside a step
// throws UnexpectedFailure.
Result<json::Value> GetStat();

}  // namespace vesk::stat
