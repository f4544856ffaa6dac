// The "cpu" member: busy fractions from two processor readings.
#pragma once

#include <vector>

#include "hoststats/proc_stat.h"
#include "httpkit/json.h"

namespace vesk::stat {

// {"multi": all processors together, "single": [each processor]}, busy
// fractions from 0 to 1. Records are paired by position; a second reading
// shorter than the first throws UnexpectedFailure, extra records of the
// second are ignored. A processor whose time did not move gives 0/0, which
// is left as it is (it cannot be encoded).
json::Value getCpuData(const std::vector<hoststats::CpuTimes>& first,
                       const std::vector<hoststats::CpuTimes>& second);

}  // namespace vesk::stat
