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
        // fields after it are found by the split, not by position.
        auto pieces = splitAll(line, " - ");
        if (pieces.size() != 2) {
            return Error{"found invalid mountinfo line in file " + path + ": " + std::string(line) + " "};
        }
        auto head = splitFields(pieces[0]);
        auto tail = splitFields(pieces[1]);
        if (head.size() < 6 || tail.size() < 2) continue;
        MountInfoEntry e;
        e.devNumber = std::string(head[2]);
        e.entry.mountPoint = decodeMountPoint(head[4]);
        e.entry.fsType = std::string(tail[0]);
        e.entry.device = std::string(tail[1]);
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
