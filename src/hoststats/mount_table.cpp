#include "hoststats/mount_table.h"

#include "core/fields.h"
#include "hoststats/mount_point_unescape.h"

namespace vesk::hoststats {

Result<std::vector<MountInfoEntry>> parseMountInfo(const Lines& lines,
                                                   const std::string& path) {
    std::vector<MountInfoEntry> out;
    out.reserve(lines.size());
    for (std::string_view line : lines) {
        // The optional fields before the separator come in any number, so the
        // fields after it are found by the separator, not by position.
        const std::size_t separator = line.find(" - ");
        if (separator == std::string_view::npos || line.find(" - ", separator + 3) != std::string_view::npos) {
            return Error{"found invalid mountinfo line in file " + path + ": " + std::string(line) + " "};
        }
        // Walked field by field: the fields wanted are kept, the rest
        // counted.
        std::string_view head = line.substr(0, separator), tail = line.substr(separator + 3);
        std::string_view devNumber, mountPoint;
        int headFields = 0;
        for (auto f = nextField(head); !f.empty() && headFields < 6; f = nextField(head), ++headFields) {
            if (headFields == 2) devNumber = f;
            else if (headFields == 4) mountPoint = f;
        }
        const std::string_view fsType = nextField(tail), device = nextField(tail);
        if (headFields < 6 || device.empty()) continue;
        MountInfoEntry e;
        e.devNumber = std::string(devNumber);
        e.entry.mountPoint = decodeMountPoint(mountPoint);
        e.entry.fsType = std::string(fsType);
        e.entry.device = std::string(device);
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<MountEntry> parseMounts(const Lines& lines) {
    std::vector<MountEntry> out;
    for (std::string_view line : lines) {
        auto f = splitFields(line);
        if (f.size() < 4) continue;
        out.push_back(MountEntry{std::string(f[0]), decodeMountPoint(f[1]), std::string(f[2])});
    }
    return out;
}

}  // namespace vesk::hoststats
