// Usage reads that a snapshot stops waiting for. statfs on a stale
// network mount can block for good; the calls run on helper threads (one
// helper for the calls of one read, one after another), and the snapshot
// waits for each at most a time limit from when it began. A call that
// misses it leaves its mount point stuck: the calls behind it go to another
// helper, and later reads of that path fail at once, without a new call,
// until the stuck call returns. At most one call is outstanding per path;
// a read of a path whose call is outstanding (another snapshot's) waits for
// that same call.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "stat/disk.h"

namespace vesk::stat {

// The error of a read whose call did not return within the limit.
constexpr std::string_view kUsageTimedOut = "statfs timed out";
// The error of a read skipped because an earlier call has not returned.
constexpr std::string_view kUsageStillStuck = "statfs timed out (an earlier call has not returned)";

class BoundedUsage {
public:
    // `read` runs on the helper threads.
    BoundedUsage(PathUsageReader read, std::chrono::milliseconds limit);

    // The usage of each path as `read` gives it, or kUsageTimedOut /
    // kUsageStillStuck, or an error when no helper thread can be started.
    UsageReader::Usages operator()(const std::vector<std::string>& paths) const;
    Result<hoststats::FsUsage> operator()(const std::string& path) const;

private:
    struct State;
    std::shared_ptr<State> state_;  // shared with the helpers, which may outlive this object
};

// The statfs reader with its 1 s limit, one for the process: the stuck
// mount points it remembers outlive the snapshot that found them.
const UsageReader& hostUsage();

}  // namespace vesk::stat
