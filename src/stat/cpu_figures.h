// The "cpu" member: busy fractions from two processor readings.
#pragma once

#include <vector>

#include "hoststats/proc_stat.h"
#include "json/json.h"

namespace vesk::stat {

// {"multi": all processors together, "single": [each processor]}, busy
// fractions from 0 to 1, in the order of the first reading. Records are
// paired by their "cpu" label (see counterparts): a processor missing from
// either reading is left out of both members. A processor whose time did
// not move gives 0/0, which is left as it is (it cannot be encoded).
json::Value getCpuData(const std::vector<hoststats::CpuTimes>& first,
                       const std::vector<hoststats::CpuTimes>& second);

}  // namespace vesk::stat
