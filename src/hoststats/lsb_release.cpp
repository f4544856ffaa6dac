#include "hoststats/lsb_release.h"

#include "core/fields.h"
#include "core/shared_run.h"
#include "hoststats/command.h"
#include "hoststats/read_file.h"

namespace vesk::hoststats {

namespace {

// Shared by both sources: the keys differ, the rule does not.
struct Keys {
    std::string_view id, release, codename, description;
};

void apply(LsbValues& v, const Keys& keys, std::string_view line, std::string_view sep) {
    auto pieces = splitAll(line, sep);
    if (pieces.size() < 2) return;
    const std::string_view key = pieces[0];
    std::string value(pieces[1]);
    if (key == keys.id) v.id = std::move(value);
    else if (key == keys.release) v.release = std::move(value);
    else if (key == keys.codename) v.codename = std::move(value);
    else if (key == keys.description) v.description = std::move(value);
}

}  // namespace

LsbValues parseLsbReleaseFile(const Lines& lines) {
    static constexpr Keys keys{"DISTRIB_ID", "DISTRIB_RELEASE", "DISTRIB_CODENAME", "DISTRIB_DESCRIPTION"};
    LsbValues v;
    for (const auto& line : lines) apply(v, keys, line, "=");
    return v;
}

LsbValues parseLsbReleaseOutput(std::string_view output) {
    static constexpr Keys keys{"Distributor ID", "Release", "Codename", "Description"};
    LsbValues v;
    // Every piece between line feeds counts, the last one too: this is a
    // program's whole output, not a file that may be mid-write.
    for (std::string_view line : splitAll(output, "\n")) apply(v, keys, line, ":");
    return v;
}

LsbValues readLsbValues(const HostPaths& paths) {
    const std::string file = paths.etcFile("lsb-release");
    if (pathExists(file)) {
        auto lines = readLinesIfPresent(file);
        if (!lines) return {};
        return parseLsbReleaseFile(*lines);
    }
    if (!pathExists(paths.lsbReleaseBin)) return {};
    // The program costs about 50 ms of processor (a Python program on
    // Debian): snapshots that need it while it runs share that run, so a
    // burst of them starts one, not one each. The process's only shared
    // state besides the configuration and the virtualization cache; it
    // holds nothing once a run has ended.
    static SharedRun<LsbValues> shared;
    return shared(paths.commandSearchPath, [&paths] {
        CommandLine command;
        command.name = "lsb_release";
        command.searchPath = paths.commandSearchPath;
        command.mergeStderr = true;
        auto out = runCommand(command);
        if (!out) return LsbValues{};
        return parseLsbReleaseOutput(out.value());
    });
}

}  // namespace vesk::hoststats
