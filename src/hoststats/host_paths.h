// Where the host-information readers look: the three host roots, resolved
// once per call from the environment, and the few paths that are fixed on
// every host and never relocated by the roots. Tests build one by hand to
// point every reader, fixed paths included, at a fixture tree.
#pragma once

#include <string>
#include <string_view>

namespace vesk::hoststats {

struct HostPaths {
    std::string proc = "/proc";
    std::string sys = "/sys";
    std::string etc = "/etc";

    // Fixed paths, only tested for existence except the host name file.
    std::string lsbReleaseBin = "/usr/bin/lsb_release";
    std::string raspiConfig = "/usr/bin/raspi-config";
    std::string lxcVersion = "/usr/bin/lxc-version";
    std::string kernelHostname = "/proc/sys/kernel/hostname";

    // Roots from HOST_PROC, HOST_SYS and HOST_ETC; fixed paths at their defaults.
    static HostPaths fromEnvironment();

    std::string procFile(std::string_view name) const;
    std::string sysFile(std::string_view name) const;
    std::string etcFile(std::string_view name) const;
};

}  // namespace vesk::hoststats
