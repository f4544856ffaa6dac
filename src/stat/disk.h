// The snapshot's disk members: "disk" (the root file system) and "disks"
// (every mounted file system that holds data). Nothing here fails the
// snapshot: troubles are written to standard output (each line cut at
// 4 KiB) and answered with a fallback or by leaving out what failed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "hoststats/fs_usage.h"
#include "httpkit/json.h"

namespace vesk::stat {

// Takes a path, gives its usage or the statfs error text.
using UsageReader = std::function<Result<hoststats::FsUsage>(const std::string&)>;

// Sets "disk" to {"free","total","used"} of "/": from statfs, else from df,
// else all 0, writing a line for each failure. Without a reader: statfs
// with its 1 s limit (hostUsage); one that times out counts as failed.
void getDiskData(json::Value& snapshot);
void getDiskData(json::Value& snapshot, const UsageReader& usage);

// Sets "disks" to one map per mounted file system outside the exclusion set
// with a total above 0, in mount table order; leaves it unset when the
// mount table cannot be read. Without a reader: statfs with its 1 s
// limit; a mount point whose call timed out is left out with its line.
void getAllPartitionsData(json::Value& snapshot);
void getAllPartitionsData(json::Value& snapshot, const UsageReader& usage);

// {"free","total","used"} in bytes from "df -k -P <path>", run with the
// commands' time and output limits. Errors: "执行df命令失败: <why>", and
// those of parseDfOutput.
Result<json::Value> getDiskInfoFromCommand(const std::string& path);

// Pseudo and memory file systems that hold no data of their own.
bool shouldSkipFilesystem(std::string_view fstype);

}  // namespace vesk::stat
