// Which Linux distribution the host runs: platform, family and version,
// from the distributions' own files under the etc root and, on some hosts,
// the lsb_release program. Never fails: what cannot be read or recognised
// stays empty.
#pragma once

#include <string>

#include "hoststats/host_paths.h"

namespace vesk::hoststats {

struct Platform {
    std::string platform, family, version;
    bool operator==(const Platform&) const = default;
};

Platform detectPlatform(const HostPaths& paths);

}  // namespace vesk::hoststats
