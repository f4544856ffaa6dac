/*
 * Tries the identifier sources in a fixed order and returns the first usable one. A source that is
 * missing, unreadable or has an empty first line just hands over to the next.
 */
#include "hoststats/host_id.h"

#include <optional>

#include "core/fields.h"
#include "hoststats/read_file.h"

namespace vesk::hoststats {

namespace {

// The first complete line of a file, or nullopt.
std::optional<std::string> firstLineOf(const std::string& path) {
    auto lines = readLinesIfPresent(path);
    if (!lines || lines->empty()) return std::nullopt;
    return std::string(lines->front());
}

}  // namespace

std::string machineIdAsUuid(std::string_view id) {
    if (id.size() != 32) return {};
    std::string out;
    out.reserve(36);
    std::size_t at = 0;
    // Pieces start at 0, 8, 12, 16 and 20; 32 bytes plus four dashes make the 36 reserved.
    for (std::size_t len : {8, 4, 4, 4, 12}) {
        if (at) out += '-';
        out.append(id.substr(at, len));
        at += len;
    }
    return out;
}

std::string readHostId(const HostPaths& paths) {
    const std::string uuidPath = paths.sysFile("class/dmi/id/product_uuid");
    if (pathExists(uuidPath)) {
        if (auto uuid = firstLineOf(uuidPath); uuid && !uuid->empty()) return toLower(*uuid);
    }
    // The length is tested here so that a malformed ID falls through to the boot ID instead of
    // returning empty.
    if (auto id = firstLineOf(paths.etcFile("machine-id")); id && id->size() == 32) return machineIdAsUuid(*id);
    if (auto boot = firstLineOf(paths.procFile("sys/kernel/random/boot_id")); boot && !boot->empty()) {
        return toLower(*boot);
    }
    return {};
}

}  // namespace vesk::hoststats
