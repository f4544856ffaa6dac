// The "net" member: byte rates and totals from two interface readings.
#pragma once

#include <vector>

#include "hoststats/net_dev.h"
#include "json/json.h"

namespace vesk::stat {

// {"delta": {"in","out"}, "devices": {name: {"delta","total"}}, "total":
// {"in","out"}}, one device per record of the second reading. Records are
// paired by name (see counterparts): an interface only in the second
// reading is listed with a delta of 0 and its totals summed, one only in
// the first is left out. Deltas are unsigned 64-bit differences over a
// nominal 0.5 s; a counter that went down counts as restarted from 0. The
// sums leave out the loopback interface "lo", which is still listed.
json::Value getNetData(const std::vector<hoststats::NetDevLine>& first,
                       const std::vector<hoststats::NetDevLine>& second);

}  // namespace vesk::stat
