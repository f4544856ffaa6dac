// The LSB values of the distribution: from the etc root's "lsb-release",
// or, on hosts without that file but with the lsb_release program, from
// the program's output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hoststats/host_paths.h"
#include "hoststats/read_file.h"

namespace vesk::hoststats {

struct LsbValues {
    std::string id, release, codename, description;
    bool operator==(const LsbValues&) const = default;
};

// "lsb-release" lines: KEY=value, split at every "="; the second piece is
// taken as it stands (quotes and blanks stay). Later lines win.
LsbValues parseLsbReleaseFile(const Lines& lines);

// lsb_release output ("Distributor ID:...", "Release:..."): split at line
// feeds, then at every ":"; the second piece as it stands.
LsbValues parseLsbReleaseOutput(std::string_view output);

// All empty when neither source gives anything. The command runs only when
// "lsb-release" is absent and paths.lsbReleaseBin exists; it is looked up
// on paths.commandSearchPath and stopped at the commands' time limit (3 s).
// Callers that ask while a run (for the same search path) is under way
// wait for its output rather than starting their own.
LsbValues readLsbValues(const HostPaths& paths);

}  // namespace vesk::hoststats
