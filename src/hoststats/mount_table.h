// Parsers for the kernel's mount tables: "1/mountinfo" and the older
// "1/mounts". Text in, entries out; the files are read by mounts.h.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "hoststats/read_file.h"

namespace vesk::hoststats {

struct MountEntry {
    std::string device;
    std::string mountPoint;  // decoded (\040 is a blank)
    std::string fsType;

    bool operator==(const MountEntry&) const = default;
};

struct MountInfoEntry {
    std::string devNumber;  // "major:minor", to resolve "/dev/root"
    MountEntry entry;       // device as the table writes it

    bool operator==(const MountInfoEntry&) const = default;
};

// Lines of "1/mountinfo": "<id> <parent> <major:minor> <root> <mount point>
// <options> [optional fields...] - <type> <device> <super options>". The
// line is split at " - "; anything but two pieces fails with
// "found invalid mountinfo line in file <path>: <line> ". A line with fewer
// than six fields before the separator or fewer than two after it (shorter
// than the kernel ever writes) is skipped.
Result<std::vector<MountInfoEntry>> parseMountInfo(const Lines& lines,
                                                   const std::string& path);

// Lines of "1/mounts": "<device> <mount point> <type> <options> ...". A line
// with fewer than four fields is skipped.
std::vector<MountEntry> parseMounts(const Lines& lines);

}  // namespace vesk::hoststats
