// The "net" member: byte rates and totals from two interface readings.
#pragma once

#include <vector>

#include "hoststats/net_dev.h"
#include "httpkit/json.h"

namespace vesk::stat {

// {"delta": {"in","out"}, "devices": {name: {"delta","total"}}, "total":
// {"in","out"}}. Records are paired by position; a first reading shorter
// than the second throws UnexpectedFailure. Deltas are unsigned 64-bit
// differences (a counter that went down wraps) over a nominal 0.5 s; the
// sums leave out the loopback interface "lo", which is still listed.
json::Value getNetData(const std::vector<hoststats::NetDevLine>& first,
                       const std::vector<hoststats::NetDevLine>& second);

}  // namespace vesk::stat
