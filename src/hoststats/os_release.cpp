/*
 * Reduces an os-release text to two values by splitting each line and comparing its key; an
 * unreadable file gives the same empty record as one with neither key.
 */
#include "hoststats/os_release.h"

#include <string_view>

#include "core/fields.h"
#include "hoststats/read_file.h"

namespace vesk::hoststats {

namespace {

std::string unquote(std::string_view v) {
    // front() and back() need a non-empty view, and a lone quote is no pair: it stays.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
}

}  // namespace

OsRelease parseOsRelease(const Lines& lines) {
    OsRelease r;
    for (const auto& line : lines) {
        auto pieces = splitAll(line, "=");
        if (pieces.size() < 2) continue;
        // VERSION_ID and the like are other keys: compared whole.
        if (pieces[0] == "ID") r.id = unquote(pieces[1]);
        else if (pieces[0] == "VERSION") r.version = unquote(pieces[1]);
    }
    return r;
}

OsRelease readOsRelease(const HostPaths& paths) {
    auto lines = readLinesIfPresent(paths.etcFile("os-release"));
    if (!lines) return {};
    return parseOsRelease(*lines);
}

}  // namespace vesk::hoststats
