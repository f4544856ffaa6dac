// Usage reads that a snapshot stops waiting for. statfs on a stale
// network mount can block for good; the calls run on helper threads, and a
// read waits for all of its calls together at most a time limit from when
// it began, so N stuck mount points cost one limit, not N.
//
// A read hands its calls to one helper task on the thread pool, which
// makes them one after another (one wake-up per read: the usual case,
// where every call returns in microseconds). Once the read has waited a twentieth of the limit,
// calls that have run that long count as waiting on their mount, and
// helpers are added until a few are at work on the calls not begun yet; a
// call that is still running at the deadline leaves its mount point stuck:
// later reads of that path fail at once, without a new call, until the
// stuck call returns. A call no helper has begun by the deadline times out
// too and is dropped, so the next read asks for it again. At most one call
// is outstanding per path; a read of a path whose call is outstanding
// (another snapshot's) waits for that same call, up to its own deadline.
// Threads: a few at work, plus one per stuck mount point, all the pool's.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/thread_pool.h"
#include "stat/disk.h"

namespace vesk::stat {

// The error of a read whose call did not return within the limit.
constexpr std::string_view kUsageTimedOut = "statfs timed out";
// The error of a read skipped because an earlier call has not returned.
constexpr std::string_view kUsageStillStuck = "statfs timed out (an earlier call has not returned)";

class BoundedUsage {
public:
    // `read` runs on helper tasks of `pool`.
    BoundedUsage(PathUsageReader read, std::chrono::milliseconds limit, ThreadPool& pool = processThreadPool());

    // The usage of each path as `read` gives it, or kUsageTimedOut /
    // kUsageStillStuck, or an error when no helper can be started, within
    // the limit from the call. When none `mayWait` (see statfsFromMemory),
    // the calls are made on the calling thread, without a hand-over; a path
    // whose earlier call is outstanding is still waited for, or skipped,
    // as usual.
    UsageReader::Usages operator()(const std::vector<std::string>& paths, bool mayWait = true) const;
    Result<hoststats::FsUsage> operator()(const std::string& path) const;

private:
    struct State;
    struct Read;
    static UsageReader::Usages take(State& s, const std::shared_ptr<State>& self, Read& read);
    std::shared_ptr<State> state_;  // shared with the helpers, which may outlive this object
};

// The statfs reader with its 1 s limit, one for the process: the stuck
// mount points it remembers outlive the snapshot that found them.
const UsageReader& hostUsage();

}  // namespace vesk::stat
