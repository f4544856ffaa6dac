// The host information record as JSON, under "host" in the snapshot.
#pragma once

#include "hoststats/host_info.h"
#include "json/json.h"

namespace vesk::stat {

// A record: its 13 members in their declared order, all always present.
json::Value hostInfoJson(const hoststats::HostInfo& info);

}  // namespace vesk::stat
