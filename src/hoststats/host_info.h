// The host information record: names, uptime and boot time, process
// count, distribution, kernel, virtualization pair and host ID, read
// afresh on every call (only the virtualization pair is kept).
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "hoststats/host_paths.h"

namespace vesk::hoststats {

struct HostInfo {
    std::string hostname;
    std::uint64_t uptime = 0;    // seconds
    std::uint64_t bootTime = 0;  // seconds since the epoch
    std::uint64_t procs = 0;
    std::string os;
    std::string platform, platformFamily, platformVersion;
    std::string kernelVersion, kernelArch;
    std::string virtualizationSystem, virtualizationRole;
    std::string hostID;
    bool operator==(const HostInfo&) const = default;
};

// The record, or the error of the first step that fails (host name,
// kernel, boot time, uptime, process count; the others never fail).
Result<HostInfo> readHostInfo(const HostPaths& paths);

}  // namespace vesk::hoststats
