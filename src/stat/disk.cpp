#include "stat/disk.h"

#include <array>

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

void getDiskData(json::Value& snapshot, const hoststats::HostPaths& paths, const UsageReader& usage,
                 const LineSink& lines) {
    auto root = usage("/");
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

void getAllPartitionsData(json::Value& snapshot, const hoststats::HostPaths& paths, const UsageReader& usage,
                          const LineSink& lines) {
    auto partitions = hoststats::readPartitions(paths);
    if (!partitions) {
        writeLine(lines, "获取分区信息失败: " + partitions.error().text);
        return;
    }
    json::Value disks = json::Value::list();
    for (const hoststats::MountEntry& p : partitions.value()) {
        if (shouldSkipFilesystem(p.fsType)) continue;
        auto u = usage(p.mountPoint);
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

}  // namespace vesk::stat
