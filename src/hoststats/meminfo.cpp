/*
 * Turns the lines of "meminfo" into a memory record in two stages. parseMeminfo stores the
 * reported figures through a table of keys and notes which of the deciding keys it saw;
 * finishVirtualMemory then derives the available and used figures from them. readVirtualMemory
 * drives both and reads the zone watermarks in between, when needsZoneWatermarks asks for them.
 * The derivation touches no files, so it can be run on figures made by hand.
 */
#include "hoststats/meminfo.h"

#include <algorithm>
#include <string_view>
#include <unistd.h>

#include "core/fields.h"
#include "core/parse_number.h"
#include "hoststats/read_file.h"
#include "hoststats/zoneinfo.h"

namespace vesk::hoststats {

namespace {

enum class Unit { KiB, Pages };

// One row of the key table. The slot is a function rather than a member pointer because some
// targets sit in MeminfoFigures itself and others in its nested mem.
struct Key {
    std::string_view name;
    std::uint64_t& (*slot)(MeminfoFigures&);
    Unit unit;
};

// Both macros fix the unit at KiB, which is why the two huge page counts are written out in full
// below.
#define VESK_MEM(key, member) {key, [](MeminfoFigures& f) -> std::uint64_t& { return f.mem.member; }, Unit::KiB}
#define VESK_FIG(key, member) {key, [](MeminfoFigures& f) -> std::uint64_t& { return f.member; }, Unit::KiB}

// The recognised keys, compared exactly (letter case included). Huge page
// counts are pages; every other figure is written in kibibytes.
const Key kKeys[] = {
    VESK_MEM("MemTotal", total),
    VESK_MEM("MemFree", free),
    VESK_MEM("MemAvailable", available),
    VESK_MEM("Buffers", buffers),
    VESK_MEM("Cached", cached),
    VESK_MEM("SwapCached", swapCached),
    VESK_MEM("Active", active),
    VESK_MEM("Inactive", inactive),
    VESK_FIG("Active(anon)", activeAnon),
    VESK_FIG("Inactive(anon)", inactiveAnon),
    VESK_FIG("Active(file)", activeFile),
    VESK_FIG("Inactive(file)", inactiveFile),
    VESK_FIG("Unevictable", unevictable),
    VESK_MEM("HighTotal", highTotal),
    VESK_MEM("HighFree", highFree),
    VESK_MEM("LowTotal", lowTotal),
    VESK_MEM("LowFree", lowFree),
    VESK_MEM("SwapTotal", swapTotal),
    VESK_MEM("SwapFree", swapFree),
    VESK_MEM("Dirty", dirty),
    VESK_MEM("Writeback", writeBack),
    VESK_MEM("Mapped", mapped),
    VESK_MEM("Shmem", shared),
    VESK_MEM("Slab", slab),
    VESK_MEM("SReclaimable", sreclaimable),
    VESK_MEM("SUnreclaim", sunreclaim),
    VESK_MEM("PageTables", pageTables),
    VESK_MEM("WritebackTmp", writeBackTmp),
    VESK_MEM("CommitLimit", commitLimit),
    VESK_MEM("Committed_AS", committedAS),
    VESK_MEM("VmallocTotal", vmallocTotal),
    VESK_MEM("VmallocUsed", vmallocUsed),
    VESK_MEM("VmallocChunk", vmallocChunk),
    {"HugePages_Total", [](MeminfoFigures& f) -> std::uint64_t& { return f.mem.hugePagesTotal; }, Unit::Pages},
    {"HugePages_Free", [](MeminfoFigures& f) -> std::uint64_t& { return f.mem.hugePagesFree; }, Unit::Pages},
    VESK_MEM("Hugepagesize", hugePageSize),
};

#undef VESK_MEM
#undef VESK_FIG

// The result points into the static table, so it stays valid; nullptr means the key is not
// recognised.
const Key* findKey(std::string_view name) {
    for (const auto& k : kKeys)
        if (k.name == name) return &k;
    return nullptr;
}

// Every occurrence of " kB" removed, as the kernel appends the unit.
std::string stripKiB(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (std::size_t at = v.find(" kB"); at != std::string_view::npos; at = v.find(" kB")) {
        out.append(v.substr(0, at));
        // Skips the match itself, three characters long, so the next search starts behind it.
        v.remove_prefix(at + 3);
    }
    out.append(v);
    return out;
}

// x minus the smaller of x/2 and the watermark. The two are compared as
// doubles and the smaller converted back with its fraction dropped; it is
// at most x/2, so the conversion cannot overflow.
std::uint64_t lessHalfOrWatermark(std::uint64_t x, std::uint64_t watermark) {
    // With x = 1000 and a watermark of 200 the result is 800; with x = 300 half is smaller, and
    // the result is 150.
    const double smaller = std::min(double(x / 2), double(watermark));
    return x - std::uint64_t(smaller);
}

}  // namespace

Result<MeminfoFigures> parseMeminfo(const Lines& lines) {
    MeminfoFigures f;
    for (const auto& line : lines) {
        const auto colon = line.find(':');
        // Exactly two pieces: one colon, no more.
        if (colon == std::string::npos || line.find(':', colon + 1) != std::string::npos) continue;
        const std::string_view whole = line;
        const Key* key = findKey(trimSpace(whole.substr(0, colon)));
        if (key == nullptr) continue;
        auto p = parseU64(stripKiB(trimSpace(whole.substr(colon + 1))));
        if (!p) return p.error();
        // "MemTotal: 2 kB" is stored as 2048, while "HugePages_Total: 2" stays 2. A key that
        // occurs twice keeps its last value.
        key->slot(f) = key->unit == Unit::KiB ? p.value() * 1024 : p.value();
        // The flags record that a line was present, not that its value was above zero: a reported
        // 0 still counts as reported.
        if (key->name == "MemAvailable") f.hasAvailable = true;
        else if (key->name == "Active(file)") f.hasActiveFile = true;
        else if (key->name == "Inactive(file)") f.hasInactiveFile = true;
        else if (key->name == "SReclaimable") f.hasSReclaimable = true;
    }
    // Added once after the loop, because "Cached" and "SReclaimable" may come in either order and
    // a later "Cached" line would overwrite an earlier sum.
    f.mem.cached += f.mem.sreclaimable;
    return f;
}

bool needsZoneWatermarks(const MeminfoFigures& f) {
    return !f.hasAvailable && f.hasActiveFile && f.hasInactiveFile && f.hasSReclaimable;
}

// Worked example in KiB: free 1000, file pages 600, reclaimable 150, and 25 low pages of 4 KiB, so
// a watermark of 100. The page cache counts as 600 - 100 = 500, the reclaimable part as 150 - 75 =
// 75, and available is 1000 - 100 + 500 + 75 = 1475.
VirtualMemory finishVirtualMemory(const MeminfoFigures& f, std::optional<std::uint64_t> zoneLowPages,
                                  std::uint64_t pageSize) {
    VirtualMemory m = f.mem;
    if (!f.hasAvailable) {
        if (needsZoneWatermarks(f) && zoneLowPages) {
            const std::uint64_t watermark = *zoneLowPages * pageSize;
            const std::uint64_t pageCache = lessHalfOrWatermark(f.activeFile + f.inactiveFile, watermark);
            const std::uint64_t reclaimable = lessHalfOrWatermark(m.sreclaimable, watermark);
            m.available = m.free - watermark + pageCache + reclaimable;
        } else {
            // Here cached already contains the reclaimable slab, so that must not be added again.
            m.available = m.cached + m.free;
        }
    }
    // Reclaimable slab counts as cache, not as used, since it is part of cached. A total of 8000
    // with 2000 free, 500 in buffers and 3000 cached gives 2500 used, or 31.25 percent.
    m.used = m.total - m.free - m.buffers - m.cached;
    m.usedPercent = double(m.used) / double(m.total) * 100;
    return m;
}

Result<VirtualMemory> readVirtualMemory(const HostPaths& paths) {
    // A missing file is no failure: every figure is then 0.
    auto figures = parseMeminfo(readLinesIfPresent(paths.procFile("meminfo")).value_or(Lines{}));
    if (!figures) return figures.error();
    std::optional<std::uint64_t> lowPages;
    // Uses the same test as finishVirtualMemory, so the file is read just when its sum would be
    // used.
    if (needsZoneWatermarks(figures.value())) lowPages = readZoneLowPages(paths);
    const long page = ::sysconf(_SC_PAGESIZE);
    return finishVirtualMemory(figures.value(), lowPages, page > 0 ? std::uint64_t(page) : 4096);
}

}  // namespace vesk::hoststats
