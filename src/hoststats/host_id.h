// A stable identifier of the machine: the DMI product UUID, else the
// machine ID in UUID form, else the current boot's ID, else empty.
#pragma once

#include <string>
#include <string_view>

#include "hoststats/host_paths.h"

namespace vesk::hoststats {

// A 32-byte machine ID cut 8-4-4-4-12 and joined with "-"; empty for any
// other length. The bytes are not validated, their case is kept.
std::string machineIdAsUuid(std::string_view machineId);

// Never fails: unreadable sources are passed over.
std::string readHostId(const HostPaths& paths);

}  // namespace vesk::hoststats
