// The ID and VERSION values of the etc root's "os-release", used by the
// distribution table and by the last virtualization check.
#pragma once

#include <string>
#include <vector>

#include "hoststats/host_paths.h"
#include "hoststats/read_file.h"

namespace vesk::hoststats {

struct OsRelease {
    std::string id, version;
    bool operator==(const OsRelease&) const = default;
};

// Lines split at every "="; "ID" and "VERSION" (exactly) take the second
// piece, one pair of surrounding double quotes removed. Later lines win.
OsRelease parseOsRelease(const Lines& lines);

// Both empty when the file cannot be read.
OsRelease readOsRelease(const HostPaths& paths);

}  // namespace vesk::hoststats
