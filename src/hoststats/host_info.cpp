#include "hoststats/host_info.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include "core/errno_text.h"
#include "hoststats/boot_time.h"
#include "hoststats/distro.h"
#include "hoststats/host_id.h"
#include "hoststats/host_name.h"
#include "hoststats/proc_count.h"
#include "hoststats/virtualization.h"

namespace vesk::hoststats {

namespace {

// A utsname field up to its first zero byte.
template <std::size_t N>
std::string field(const char (&f)[N]) {
    return std::string(f, ::strnlen(f, N));
}

Result<std::uint64_t> sysinfoUptime() {
    struct sysinfo si {};
    if (::sysinfo(&si) != 0) return Error{errnoText(errno)};
    // `long` is 32 bits on the small targets: widened with its sign, as the
    // kernel's figure is never negative.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(si.uptime));
}

}  // namespace

Result<HostInfo> readHostInfo(const HostPaths& paths) {
    HostInfo info;
    info.os = "linux";

    // One uname call serves the host name and the kernel steps; its
    // failure only counts at the kernel step.
    struct utsname uts {};
    const bool unameOk = ::uname(&uts) == 0;
    const int unameErr = errno;

    auto name = chooseHostname(unameOk ? std::optional<std::string>(field(uts.nodename)) : std::nullopt,
                               paths.kernelHostname);
    if (!name) return name.error();
    info.hostname = std::move(name).value();

    Platform platform = detectPlatform(paths);
    info.platform = std::move(platform.platform);
    info.platformFamily = std::move(platform.family);
    info.platformVersion = std::move(platform.version);

    if (!unameOk) return Error{errnoText(unameErr)};
    info.kernelVersion = field(uts.release);
    info.kernelArch = field(uts.machine);

    Virtualization virt = detectVirtualization(paths);
    info.virtualizationSystem = virt.system;
    info.virtualizationRole = virt.role;

    // Asked again: after the first detection this is the stored pair, which
    // fixes the way the boot time is derived for the life of the process.
    auto boot = readBootTime(paths, detectVirtualization(paths));
    if (!boot) return boot.error();
    info.bootTime = boot.value();

    auto up = sysinfoUptime();
    if (!up) return up.error();
    info.uptime = up.value();

    auto procs = countProcesses(paths.proc);
    if (!procs) return procs.error();
    info.procs = procs.value();

    info.hostID = readHostId(paths);
    return info;
}

}  // namespace vesk::hoststats
