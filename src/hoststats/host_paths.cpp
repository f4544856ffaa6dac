#include "hoststats/host_paths.h"

#include "hoststats/host_roots.h"

namespace vesk::hoststats {

HostPaths HostPaths::fromEnvironment() {
    HostPaths p;
    p.proc = procRoot();
    p.sys = sysRoot();
    p.etc = etcRoot();
    return p;
}

std::string HostPaths::procFile(std::string_view name) const { return joinPath(proc, name); }
std::string HostPaths::sysFile(std::string_view name) const { return joinPath(sys, name); }
std::string HostPaths::etcFile(std::string_view name) const { return joinPath(etc, name); }

}  // namespace vesk::hoststats
