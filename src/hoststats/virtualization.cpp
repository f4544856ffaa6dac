/*
 * Runs a fixed series of checks that look for marker files and words under the given roots, all
 * writing into one pair. A check that finds nothing leaves the pair alone, and some set only one
 * half, so the answer can combine several checks. detectVirtualization puts a process-wide cache
 * behind a shared mutex in front of this. The cache does not record the roots it was filled from,
 * so a later call with other roots gets the stored pair too.
 */
#include "hoststats/virtualization.h"

#include <initializer_list>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "core/fields.h"
#include "hoststats/os_release.h"
#include "hoststats/read_file.h"

namespace vesk::hoststats {

namespace {

// The process-wide pair: filled once, then only read.
std::shared_mutex cacheMutex;
// Unset means not detected yet; a stored pair of two empty strings is an answer like the others.
std::optional<Virtualization> cache;

bool anyLineContains(const Lines& lines, std::initializer_list<std::string_view> needles) {
    for (const auto& line : lines) {
        for (auto n : needles) {
            if (contains(line, n)) return true;
        }
    }
    return false;
}

// A file that is absent or unreadable makes its check not apply.
std::optional<Lines> linesOf(const std::string& path) { return readLinesIfPresent(path); }

// Without a readable capabilities file the role stays "guest".
void checkXen(const HostPaths& p, Virtualization& v) {
    if (!pathExists(p.procFile("xen"))) return;
    v.system = "xen";
    v.role = "guest";
    // The control domain is the host of the other Xen guests.
    if (auto caps = linesOf(p.procFile("xen/capabilities")); caps && anyLineContains(*caps, {"control_d"})) {
        v.role = "host";
    }
}

// Each word is sought in the whole file before the next one is tried, so with both kvm and vboxdrv
// loaded the answer is kvm, whichever line comes first.
void checkModules(const HostPaths& p, Virtualization& v) {
    auto mods = linesOf(p.procFile("modules"));
    if (!mods) return;
    if (anyLineContains(*mods, {"kvm"})) v = {"kvm", "host"};
    else if (anyLineContains(*mods, {"vboxdrv"})) v = {"vbox", "host"};
    else if (anyLineContains(*mods, {"vboxguest"})) v = {"vbox", "guest"};
    else if (anyLineContains(*mods, {"vmware"})) v = {"vmware", "guest"};
}

// Runs after checkModules, so a guest that has the kvm modules loaded itself turns from "host" to
// "guest" here.
void checkCpuInfo(const HostPaths& p, Virtualization& v) {
    auto cpu = linesOf(p.procFile("cpuinfo"));
    if (cpu && anyLineContains(*cpu, {"QEMU Virtual CPU", "Common KVM processor", "Common 32-bit KVM processor"})) {
        v = {"kvm", "guest"};
    }
}

// Sets the role alone: ("vbox", "host") becomes ("vbox", "guest"), and with no system found so far
// the pair is ("", "guest").
void checkVirtio(const HostPaths& p, Virtualization& v) {
    auto devs = linesOf(p.procFile("bus/pci/devices"));
    if (devs && anyLineContains(*devs, {"virtio-pci"})) v.role = "guest";
}

// bc/0 has to be tested first: where both entries exist the answer is "host".
void checkOpenVz(const HostPaths& p, Virtualization& v) {
    if (pathExists(p.procFile("bc/0"))) v = {"openvz", "host"};
    else if (pathExists(p.procFile("vz"))) v = {"openvz", "guest"};
}

// Sets the system alone; the role is whatever the earlier checks left, possibly empty.
void checkVServer(const HostPaths& p, Virtualization& v) {
    auto status = linesOf(p.procFile("self/status"));
    if (status && anyLineContains(*status, {"s_context:", "VxID:"})) v.system = "linux-vserver";
}

void checkLxcEnviron(const HostPaths& p, Virtualization& v) {
    const std::string path = p.procFile("1/environ");
    if (!pathExists(path)) return;
    // NUL-separated, so read as one text rather than as lines.
    auto env = readWhole(path);
    // An environ file that exists but cannot be opened leaves the pair as it was.
    if (env && contains(env.value(), "container=lxc")) v = {"lxc", "guest"};
}

// The lxcVersion path counts only when no line holds one of the three words, and an unreadable
// cgroup file ends the check before that path is looked at.
void checkCgroup(const HostPaths& p, Virtualization& v) {
    auto cg = linesOf(p.procFile("self/cgroup"));
    if (!cg) return;
    if (anyLineContains(*cg, {"lxc"})) v = {"lxc", "guest"};
    else if (anyLineContains(*cg, {"docker"})) v = {"docker", "guest"};
    else if (anyLineContains(*cg, {"machine-rkt"})) v = {"rkt", "guest"};
    else if (pathExists(p.lxcVersion)) v = {"lxc", "host"};
}

void checkCoreOs(const HostPaths& p, Virtualization& v) {
    if (pathExists(p.etcFile("os-release")) && readOsRelease(p).id == "coreos") v = {"rkt", "host"};
}

}  // namespace

Virtualization detectVirtualizationUncached(const HostPaths& paths) {
    Virtualization v;
    // Later checks override earlier ones, so the order is part of the answer.
    for (auto check : {checkXen, checkModules, checkCpuInfo, checkVirtio, checkOpenVz, checkVServer,
                       checkLxcEnviron, checkCgroup, checkCoreOs}) {
        check(paths, v);
    }
    return v;
}

Virtualization detectVirtualization(const HostPaths& paths) {
    {
        std::shared_lock lock(cacheMutex);
        if (cache) return *cache;
    }
    // Detected outside the lock: concurrent first calls may each detect,
    // only the first to finish stores.
    Virtualization found = detectVirtualizationUncached(paths);
    {
        std::unique_lock lock(cacheMutex);
        // Tested again, since another call may have stored its pair after the shared lock was
        // released.
        if (!cache) cache = found;
    }
    return found;
}

namespace detail {
void resetVirtualizationCache() {
    std::unique_lock lock(cacheMutex);
    cache.reset();
}
}  // namespace detail

}  // namespace vesk::hoststats
