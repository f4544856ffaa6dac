// Whether the host is a virtual machine, a container or a host of such:
// the (system, role) pair. Detected once per process; later calls get the
// stored pair even when the marker files change.
#pragma once

#include <string>

#include "hoststats/host_paths.h"

namespace vesk::hoststats {

struct Virtualization {
    std::string system;  // "xen", "kvm", "vbox", "vmware", "openvz", "linux-vserver", "lxc", "docker", "rkt" or ""
    std::string role;    // "host", "guest" or ""
    bool operator==(const Virtualization&) const = default;
};

// Every check, in order, on the given roots; no cache involved.
Virtualization detectVirtualizationUncached(const HostPaths& paths);

// The stored pair when there is one; otherwise detects, stores the pair
// unless a concurrent call stored one first, and returns what it detected.
Virtualization detectVirtualization(const HostPaths& paths);

namespace detail {
// For tests only: empties the process-wide pair so a test can detect anew.
void resetVirtualizationCache();
}  // namespace detail

}  // namespace vesk::hoststats
