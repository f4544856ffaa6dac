// The snapshot's disk members: "disk" (the root file system) and "disks"
// (every mounted file system that holds data). Nothing here fails the
// snapshot: troubles go to the line sink (the snapshot's is standard
// output), each line cut at 4 KiB, and are answered with a fallback or by
// leaving out what failed.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/console.h"
#include "core/result.h"
#include "hoststats/fs_usage.h"
#include "hoststats/host_paths.h"
#include "hoststats/mounts.h"
#include "json/json.h"

namespace vesk::stat {

// Takes a path, gives its usage or the statfs error text.
using PathUsageReader = std::function<Result<hoststats::FsUsage>(const std::string&)>;

// The usage of each of a list of paths, in order, in one call: a disk step
// asks for all its mount points at once, so a reader that hands its calls
// to a helper thread (hostUsage) hands them over once per step, not once
// per mount point. `mayWait` says whether any call may wait (some mounted
// file system is not held in memory, statfsFromMemory): a reader that
// bounds the calls needs no helper when none may. Made from a reader of
// lists, which gets `mayWait`, or of one path, asked for each in turn.
class UsageReader {
public:
    using Usages = std::vector<Result<hoststats::FsUsage>>;
    using ListReader = std::function<Usages(const std::vector<std::string>&, bool mayWait)>;

    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UsageReader>>>
    UsageReader(F read) {
        if constexpr (std::is_invocable_r_v<Usages, const F&, const std::vector<std::string>&, bool>) {
            read_ = std::move(read);
        } else {
            read_ = [one = PathUsageReader(std::move(read))](const std::vector<std::string>& paths, bool) {
                Usages out;
                out.reserve(paths.size());
                for (const std::string& p : paths) out.push_back(one(p));
                return out;
            };
        }
    }

    Usages operator()(const std::vector<std::string>& paths, bool mayWait = true) const {
        return read_(paths, mayWait);
    }
    Result<hoststats::FsUsage> operator()(const std::string& path) const {
        return std::move(read_(std::vector<std::string>{path}, true).front());
    }

private:
    ListReader read_;
};

// True for the file system types held in memory (tmpfs, proc, sysfs,
// cgroup and the like), whose statfs never waits on a device, a server or
// a daemon; false for every other, and for a type it does not know.
bool statfsFromMemory(std::string_view fstype);

// Sets "disk" to {"free","total","used"} of "/": from `usage`, else from
// df (found on paths.commandSearchPath), else all 0, writing a line for
// each failure. The snapshot's reader is statfs with its 1 s limit
// (hostUsage), where a call that times out counts as failed.
void getDiskData(json::Value& snapshot, const hoststats::HostPaths& paths, const UsageReader& usage,
                 const LineSink& lines);

// Sets "disks" to one map per file system of the mount table under the
// proc root, outside the exclusion set and with a total above 0, in mount
// table order; leaves it unset when the mount table cannot be read. A
// mount point whose usage fails (with hostUsage: one whose call timed out)
// is left out with its line.
void getAllPartitionsData(json::Value& snapshot, const hoststats::HostPaths& paths, const UsageReader& usage,
                          const LineSink& lines);

// getDiskData, then getAllPartitionsData, with the same lines and members,
// the usage of "/" and of every mount point asked for in one call (which
// may wait unless every mounted file system is held in memory): the
// snapshot's statfs calls go to a helper in one hand-over.
void getDiskAndPartitionsData(json::Value& snapshot, const hoststats::HostPaths& paths, const UsageReader& usage,
                              const LineSink& lines);

// {"free","total","used"} in bytes from "df -k -P <path>", df looked up in
// `searchPath` and run with the commands' time and output limits. Errors:
// "执行df命令失败: <why>", and those of parseDfOutput.
Result<json::Value> getDiskInfoFromCommand(const std::string& path, std::string_view searchPath);

// Pseudo and memory file systems that hold no data of their own.
bool shouldSkipFilesystem(std::string_view fstype);

}  // namespace vesk::stat
