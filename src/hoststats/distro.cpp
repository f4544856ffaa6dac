#include "hoststats/distro.h"

#include <optional>
#include <vector>

#include "core/fields.h"
#include "hoststats/distro_rules.h"
#include "hoststats/lsb_release.h"
#include "hoststats/os_release.h"
#include "hoststats/read_file.h"

namespace vesk::hoststats {

namespace {

// A release file's lines; nullopt when it exists but cannot be read, so the
// values taken from it stay empty.
std::optional<Lines> releaseLines(const HostPaths& paths, std::string_view name) {
    return readLinesIfPresent(paths.etcFile(name));
}

Lines linesOrNone(const HostPaths& paths, std::string_view name) {
    return releaseLines(paths, name).value_or(Lines{});
}

// Platform and version, by the first test of the table that holds.
Platform decide(const HostPaths& paths, const LsbValues& lsb) {
    auto exists = [&](std::string_view name) { return pathExists(paths.etcFile(name)); };

    for (std::string_view oracle : {"oracle-release", "enterprise-release"}) {
        if (exists(oracle)) return {"oracle", "", redHatVersion(linesOrNone(paths, oracle))};
    }
    if (exists("slackware-version")) {
        return {"slackware", "", slackwareVersion(linesOrNone(paths, "slackware-version"))};
    }
    if (exists("debian_version")) {
        if (lsb.id == "Ubuntu") return {"ubuntu", "", lsb.release};
        if (lsb.id == "LinuxMint") return {"linuxmint", "", lsb.release};
        const char* name = pathExists(paths.raspiConfig) ? "raspbian" : "debian";
        return {name, "", firstLine(linesOrNone(paths, "debian_version"))};
    }
    for (std::string_view redHat : {"redhat-release", "system-release"}) {
        if (exists(redHat)) {
            auto lines = linesOrNone(paths, redHat);
            return {redHatPlatform(lines), "", redHatVersion(lines)};
        }
    }
    if (exists("gentoo-release")) return {"gentoo", "", redHatVersion(linesOrNone(paths, "gentoo-release"))};
    if (exists("SuSE-release")) {
        // The SuSE platform comes from the file's text too, so an unreadable
        // file leaves both empty rather than defaulting to "suse".
        auto lines = releaseLines(paths, "SuSE-release");
        if (!lines) return {};
        return {susePlatform(*lines), "", suseVersion(*lines)};
    }
    if (exists("arch-release")) return {"arch", "", lsb.release};
    if (exists("alpine-release")) return {"alpine", "", firstLine(linesOrNone(paths, "alpine-release"))};
    if (exists("os-release")) {
        OsRelease os = readOsRelease(paths);
        return {os.id, "", os.version};
    }
    if (lsb.id == "RedHat") return {"redhat", "", lsb.release};
    if (lsb.id == "Amazon") return {"amazon", "", lsb.release};
    if (lsb.id == "ScientificSL") return {"scientific", "", lsb.release};
    if (lsb.id == "XenServer") return {"xenserver", "", lsb.release};
    if (!lsb.id.empty()) return {toLower(lsb.id), "", lsb.release};
    return {};
}

}  // namespace

Platform detectPlatform(const HostPaths& paths) {
    Platform p = decide(paths, readLsbValues(paths));
    p.family = platformFamily(p.platform);
    return p;
}

}  // namespace vesk::hoststats
