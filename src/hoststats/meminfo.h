// The virtual memory record, from the kernel's "meminfo" file (and, on
// kernels without a MemAvailable line, the zone watermarks of "zoneinfo").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "hoststats/host_paths.h"
#include "hoststats/read_file.h"

namespace vesk::hoststats {

// Byte counts, except the two huge page counts (pages) and usedPercent.
struct VirtualMemory {
    std::uint64_t total = 0, available = 0, used = 0;
    double usedPercent = 0;
    std::uint64_t free = 0, active = 0, inactive = 0, wired = 0, laundry = 0, buffers = 0,
                  cached = 0, writeBack = 0, dirty = 0, writeBackTmp = 0, shared = 0, slab = 0,
                  sreclaimable = 0, sunreclaim = 0, pageTables = 0, swapCached = 0,
                  commitLimit = 0, committedAS = 0, highTotal = 0, highFree = 0, lowTotal = 0,
                  lowFree = 0, swapTotal = 0, swapFree = 0, mapped = 0, vmallocTotal = 0,
                  vmallocUsed = 0, vmallocChunk = 0, hugePagesTotal = 0, hugePagesFree = 0,
                  hugePageSize = 0;

    bool operator==(const VirtualMemory&) const = default;
};

// What "meminfo" gives before the derived figures: the stored keys, the
// file-page figures the estimate needs, and which keys were present.
struct MeminfoFigures {
    VirtualMemory mem;  // "cached" already includes "sreclaimable"
    std::uint64_t activeFile = 0, inactiveFile = 0, activeAnon = 0, inactiveAnon = 0,
                  unevictable = 0;
    bool hasAvailable = false, hasActiveFile = false, hasInactiveFile = false,
         hasSReclaimable = false;
};

// Lines of "meminfo" -> figures. Lines that do not split into exactly two
// pieces at ":" and unknown keys are skipped; a value of a known key that is
// not an unsigned decimal (after " kB" is removed) ends the parse with the
// number parser's error.
Result<MeminfoFigures> parseMeminfo(const Lines& lines);

// Whether the available figure has to be estimated from the zone watermarks
// (no MemAvailable line, but the file-page and reclaimable lines present).
bool needsZoneWatermarks(const MeminfoFigures& f);

// The finished record: "available" (as reported, estimated from the zone
// low watermark sum zoneLowPages × pageSize, or free + cached when the
// zone file could not be read or the estimate does not apply), "used" and
// "usedPercent". All in unsigned 64-bit arithmetic, without a floor at 0.
VirtualMemory finishVirtualMemory(const MeminfoFigures& f, std::optional<std::uint64_t> zoneLowPages,
                                  std::uint64_t pageSize);

// Reads "meminfo" (a missing file counts as empty) and, only when needed,
// "zoneinfo" under the proc root; the page size is the system's.
Result<VirtualMemory> readVirtualMemory(const HostPaths& paths);

}  // namespace vesk::hoststats
