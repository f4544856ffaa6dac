// Every path of the system that the agent opens or runs, in one place; no
// other code holds a literal "/proc", "/sys", "/etc" or "/dev" path. (Device
// names as the mount tables write them, "/dev/mapper/..." or "/dev/root",
// are text the agent reads, not paths: hoststats/mount_device.cpp has them.)
//
// The four host roots are defaults: HOST_PROC, HOST_SYS, HOST_ETC and
// HOST_DEV relocate them (hoststats/host_paths.h), which is what lets every
// reader run on a fixture tree and the agent read a host from a container.
// The fixed paths are the same wherever the host's files are mounted: they
// belong to the agent's own process, or are programs and files only tested
// for at their usual place; tests point them elsewhere through HostPaths.
#pragma once

namespace vesk::syspath {

// Host roots.
inline constexpr char kProcRoot[] = "/proc";
inline constexpr char kSysRoot[] = "/sys";
inline constexpr char kEtcRoot[] = "/etc";
inline constexpr char kDevRoot[] = "/dev";

// Fixed paths of the host information reader.
inline constexpr char kKernelHostname[] = "/proc/sys/kernel/hostname";
inline constexpr char kLsbReleaseProgram[] = "/usr/bin/lsb_release";
inline constexpr char kRaspiConfigProgram[] = "/usr/bin/raspi-config";
inline constexpr char kLxcVersionProgram[] = "/usr/bin/lxc-version";

// The agent's own process: the descriptors it inherited, and where the
// commands it runs read from and write what is not collected.
inline constexpr char kOwnDescriptors[] = "/proc/self/fd";
inline constexpr char kNullDevice[] = "/dev/null";
// What holds a closed standard descriptor's number where the null device
// cannot be opened (opened as a path only: no read or write reaches it).
inline constexpr char kRootFolder[] = "/";

}  // namespace vesk::syspath
