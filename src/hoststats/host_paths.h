// Where a snapshot finds the host: the four host roots, the paths that are
// the same on every host (core/system_paths.h), and the search path of the
// commands it runs. Every reader takes one; the snapshot resolves it from
// the environment at each call (fromEnvironment), so the variables are
// read anew for every snapshot. Tests build one by hand to point every
// reader, fixed paths included, at a fixture tree.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/system_paths.h"

namespace vesk::hoststats {

struct HostPaths {
    std::string proc = syspath::kProcRoot;
    std::string sys = syspath::kSysRoot;
    std::string etc = syspath::kEtcRoot;
    std::string dev = syspath::kDevRoot;

    // Fixed paths, only tested for existence except the host name file.
    std::string lsbReleaseBin = syspath::kLsbReleaseProgram;
    std::string raspiConfig = syspath::kRaspiConfigProgram;
    std::string lxcVersion = syspath::kLxcVersionProgram;
    std::string kernelHostname = syspath::kKernelHostname;

    // Where df and lsb_release are looked for: PATH's value. Empty: nowhere.
    std::string commandSearchPath;

    // The value of an environment variable, or nullptr when it is unset.
    using Variables = std::function<const char*(const char*)>;

    // The roots from HOST_PROC, HOST_SYS, HOST_ETC and HOST_DEV (an unset or
    // empty variable leaves the default), the search path from PATH, the
    // fixed paths at their defaults.
    static HostPaths fromVariables(const Variables& variable);
    // fromVariables of the process's environment.
    static HostPaths fromEnvironment();

    std::string procFile(std::string_view name) const;
    std::string sysFile(std::string_view name) const;
    std::string etcFile(std::string_view name) const;
    std::string devFile(std::string_view name) const;
};

// Lexical path cleaning: doubled slashes, trailing slashes, "." and ".."
// elements resolved without touching the file system.
std::string cleanPath(std::string_view path);

// root + "/" + name, cleaned.
std::string joinPath(std::string_view root, std::string_view name);

}  // namespace vesk::hoststats
