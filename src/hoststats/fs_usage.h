// Usage of the file system that holds a path, from the kernel's statfs
// figures.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"

namespace vesk::hoststats {

struct FsUsage {
    std::uint64_t total = 0;  // bytes
    std::uint64_t free = 0;   // bytes available to unprivileged users
    std::uint64_t used = 0;   // bytes
    double usedPercent = 0;   // used / (used + free) * 100

    bool operator==(const FsUsage&) const = default;
};

// The counts of one statfs answer, widened to 64 bits.
struct StatfsCounts {
    std::uint64_t blocks = 0, bfree = 0, bavail = 0, files = 0, ffree = 0;
    std::uint64_t bsize = 0;  // the block size, not the fragment size
};

// Blocks reserved for the superuser count as neither used nor free, so the
// percentage is taken over used + free, not over total. A file system that
// reports more free file nodes than file nodes gets used and percentage 0.
// All arithmetic is unsigned 64-bit.
FsUsage computeFsUsage(const StatfsCounts& c);

// statfs on path. Error: the system's text for the error code.
Result<FsUsage> readFsUsage(const std::string& path);

}  // namespace vesk::hoststats
