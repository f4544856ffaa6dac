#include "stat/disk.h"

#include <array>
#include <vector>

#include "hoststats/command.h"
#include "hoststats/mounts.h"
#include "stat/df_output.h"

namespace vesk::stat {

namespace {

// The name the root usage failure line gives for the statfs reader: a
// compatibility text, kept on purpose (peers match the whole line).
constexpr std::string_view kUsageOperation = "disk.Usage";

// The disk lines echo host data (mount points, mount table lines, error
// texts): a line is cut to 4 KiB, after its last whole UTF-8 character, so
// an 8 MiB mount table line is not copied to the console on every request.
constexpr std::size_t kMaxLineBytes = 4096;

void writeLine(const LineSink& lines, std::string text) {
    if (text.size() > kMaxLineBytes) {
        std::size_t cut = kMaxLineBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
        text += "...";
    }
    text += '\n';
    lines(text);
}

json::Value diskObject(std::uint64_t total, std::uint64_t used, std::uint64_t free) {
    json::Value v = json::Value::map();
    v.set("total", total);
    v.set("used", used);
    v.set("free", free);
    return v;
}

}  // namespace

bool shouldSkipFilesystem(std::string_view fstype) {
    static constexpr std::array<std::string_view, 12> kSkipped = {
        "devfs",  "tmpfs",   "devtmpfs", "none",    "proc",       "sysfs",
        "cgroup", "cgroup2", "pstore",   "debugfs", "securityfs", "autofs",
    };
    for (std::string_view t : kSkipped)
        if (t == fstype) return true;
    return false;
}

bool statfsFromMemory(std::string_view fstype) {
    // File systems held in memory: statfs answers from what the kernel
    // keeps, never asking a device, a server, firmware or a user-space
    // daemon. Every file system backed by one of those may wait: a disk or
    // USB stick that hangs (vfat reads its whole FAT when the free count
    // is unknown), a network or FUSE server, an automounter, an overlay
    // over any of them. So may any type this list does not know.
    static constexpr std::array<std::string_view, 21> kHeldInMemory = {
        "tmpfs",   "devtmpfs", "ramfs",    "rootfs",     "proc",     "sysfs",  "cgroup",
        "cgroup2", "devpts",   "mqueue",   "debugfs",    "tracefs",  "securityfs", "pstore",
        "bpf",     "configfs", "fusectl",  "hugetlbfs",  "binfmt_misc", "nsfs", "selinuxfs",
    };
    for (std::string_view t : kHeldInMemory)
        if (t == fstype) return true;
    return false;
}

Result<json::Value> getDiskInfoFromCommand(const std::string& path, std::string_view searchPath) {
    hoststats::CommandLine command;  // with the commands' time limit
    command.name = "df";
    command.args = {"-k", "-P", path};
    command.searchPath = searchPath;
    auto out = hoststats::runCommand(command);
    if (!out) return Error{"执行df命令失败: " + out.error().text};
    auto figures = parseDfOutput(out.value());
    if (!figures) return figures.error();
    const DfFigures& f = figures.value();
    return diskObject(f.total, f.used, f.free);
}

namespace {

// "disk" from the usage of "/", or from its fallbacks.
void setRootDisk(json::Value& snapshot, const hoststats::HostPaths& paths, const Result<hoststats::FsUsage>& root,
                 const LineSink& lines) {
    if (root) {
        const hoststats::FsUsage& u = root.value();
        snapshot.set("disk", diskObject(u.total, u.used, u.free));
        return;
    }
    writeLine(lines, "使用" + std::string(kUsageOperation) + "获取硬盘信息失败: " + root.error().text + "，尝试备用方法");
    auto fallback = getDiskInfoFromCommand("/", paths.commandSearchPath);
    if (fallback) {
        snapshot.set("disk", std::move(fallback.value()));
        writeLine(lines, "已使用备用方法获取硬盘信息");
        return;
    }
    writeLine(lines, "备用方法也失败: " + fallback.error().text + "，使用默认值");
    snapshot.set("disk", diskObject(0, 0, 0));
}

// The mount table's entries whose usage is asked for.
std::vector<const hoststats::MountEntry*> measured(const std::vector<hoststats::MountEntry>& partitions) {
    std::vector<const hoststats::MountEntry*> out;
    for (const hoststats::MountEntry& p : partitions)
        if (!shouldSkipFilesystem(p.fsType)) out.push_back(&p);
    return out;
}

std::vector<std::string> mountPointsOf(const std::vector<const hoststats::MountEntry*>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const hoststats::MountEntry* p : entries) out.push_back(p->mountPoint);
    return out;
}

// "disks" from the measured entries and their usages (in the same order).
void setPartitions(json::Value& snapshot, const std::vector<const hoststats::MountEntry*>& entries,
                   const UsageReader::Usages& usages, const LineSink& lines) {
    json::Value disks = json::Value::list();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const hoststats::MountEntry& p = *entries[i];
        const Result<hoststats::FsUsage>& u = usages[i];
        if (!u) {
            writeLine(lines, "获取分区 " + p.mountPoint + " 使用情况失败: " + u.error().text);
            continue;
        }
        // Message-queue, tracing and similar file systems have no size.
        if (u.value().total == 0) continue;
        json::Value item = json::Value::map();
        item.set("device", p.device);
        item.set("mount", p.mountPoint);
        item.set("fstype", p.fsType);
        item.set("total", u.value().total);
        item.set("used", u.value().used);
        item.set("free", u.value().free);
        item.set("percent", u.value().usedPercent);
        disks.push(std::move(item));
    }
    snapshot.set("disks", std::move(disks));
}

void partitionsFailed(const Error& e, const LineSink& lines) {
    writeLine(lines, "获取分区信息失败: " + e.text);
}

}  // namespace

void getDiskData(json::Value& snapshot, const hoststats::HostPaths& paths, const UsageReader& usage,
                 const LineSink& lines) {
    setRootDisk(snapshot, paths, usage("/"), lines);
}

void getAllPartitionsData(json::Value& snapshot, const hoststats::HostPaths& paths, const UsageReader& usage,
                          const LineSink& lines) {
    auto partitions = hoststats::readPartitions(paths);
    if (!partitions) return partitionsFailed(partitions.error(), lines);
    const auto entries = measured(partitions.value());
    setPartitions(snapshot, entries, usage(mountPointsOf(entries)), lines);
}

void getDiskAndPartitionsData(json::Value& snapshot, const hoststats::HostPaths& paths, const UsageReader& usage,
                              const LineSink& lines) {
    const auto partitions = hoststats::readPartitions(paths);
    std::vector<const hoststats::MountEntry*> entries;
    std::vector<std::string> asked{"/"};
    // Only when every mounted file system is held in memory (so no path to
    // a mount point crosses one that may wait) can the calls go without a
    // time limit.
    bool mayWait = !partitions;
    if (partitions) {
        entries = measured(partitions.value());
        for (const hoststats::MountEntry* p : entries) asked.push_back(p->mountPoint);
        for (const hoststats::MountEntry& p : partitions.value()) mayWait = mayWait || !statfsFromMemory(p.fsType);
    }
    UsageReader::Usages usages = usage(asked, mayWait);
    setRootDisk(snapshot, paths, usages.front(), lines);
    if (!partitions) return partitionsFailed(partitions.error(), lines);
    usages.erase(usages.begin());
    setPartitions(snapshot, entries, usages, lines);
}

}  // namespace vesk::stat
