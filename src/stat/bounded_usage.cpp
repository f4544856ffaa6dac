#include "stat/bounded_usage.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "core/thread_pool.h"
#include "hoststats/fs_usage.h"

namespace vesk::stat {

namespace {

using Clock = std::chrono::steady_clock;

// Helpers at work on calls that have not run long: enough that a few
// stuck mount points in a row are begun within a few ticks, few enough
// that a table of hundreds of them does not start hundreds of threads at
// once. statfs is no work for the processor, so this is not about cores.
constexpr std::size_t kHelpersAtWork = 4;
// A call that runs for this share of the limit waits on its mount (a
// statfs that answers at all answers in microseconds, a slow network
// mount in milliseconds): its helper no longer counts as at work. The same
// interval spaces the additions of helpers, so with the 1 s limit up to
// about 80 stuck mount points are begun before the deadline.
constexpr int kSlowShareOfLimit = 20;

Result<hoststats::FsUsage> callOnce(const PathUsageReader& read, const std::string& path) {
    try {
        return read(path);
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

// One statfs call, shared by every read that waits for it.
struct Call {
    explicit Call(std::string p) : path(std::move(p)) {}
    const std::string path;
    std::optional<Clock::time_point> started;  // when a helper began it
    std::condition_variable finished;           // its own, so it wakes only its readers
    std::size_t wanted = 0;                     // reads that have not taken its outcome yet
    std::size_t sleeping = 0;                   // readers asleep on `finished`
    bool missedDeadline = false;                // a read gave up on it while it ran
    bool done = false;
    Result<hoststats::FsUsage> result = Error{""};
};

}  // namespace

struct BoundedUsage::State {
    State(PathUsageReader r, std::chrono::milliseconds l, ThreadPool& p)
        : read(std::move(r)), limit(l), slow(std::chrono::duration_cast<Clock::duration>(l) / kSlowShareOfLimit),
          pool(p) {}

    const PathUsageReader read;
    const std::chrono::milliseconds limit;
    const Clock::duration slow;
    ThreadPool& pool;
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Call>> outstanding;  // by path, until the call returns or is dropped
    std::deque<std::shared_ptr<Call>> queue;                   // calls no helper has begun
    std::size_t helpers = 0;                                   // helper tasks, stuck ones included
    Clock::time_point nextAddition{};  // helpers are added at most once per `slow`

    // A helper, a task on the pool: makes the queued calls one after
    // another until none is left.
    static void help(const std::shared_ptr<State>& self) {
        std::unique_lock<std::mutex> lock(self->mutex);
        while (!self->queue.empty()) {
            std::shared_ptr<Call> call = std::move(self->queue.front());
            self->queue.pop_front();
            call->started = Clock::now();
            lock.unlock();
            Result<hoststats::FsUsage> result = callOnce(self->read, call->path);
            lock.lock();
            call->result = std::move(result);
            call->done = true;
            self->outstanding.erase(call->path);
            if (call->sleeping != 0) {
                lock.unlock();  // the reader woken can take the lock at once
                call->finished.notify_all();
                lock.lock();
            }
        }
        --self->helpers;
    }

    // Helpers not in a call that has run `slow`. Called with the lock
    // held, as every function below.
    std::size_t atWork(Clock::time_point now) const {
        std::size_t waiting = 0;
        for (const auto& [path, call] : outstanding)
            if (call->started && now - *call->started >= slow) ++waiting;
        return helpers - std::min(waiting, helpers);
    }

    bool startHelper(const std::shared_ptr<State>& self) {
        ++helpers;
        if (pool.submit([self] { help(self); })) return true;
        --helpers;
        return false;
    }

    // Makes sure a helper will take the calls just queued: one at work
    // takes them before it ends; else a new one. False when none is at
    // work and none can be started.
    bool handOver(const std::shared_ptr<State>& self) {
        return atWork(Clock::now()) != 0 || startHelper(self);
    }

    // Adds helpers, at most once per `slow`, until kHelpersAtWork are at
    // work or every queued call has one: the ones at work are in calls
    // that wait on their mounts. The threads are started without the lock
    // (a start may map a stack), so the helpers at work go on meanwhile.
    // True when the lock was let go.
    bool addHelpers(const std::shared_ptr<State>& self, Clock::time_point now, std::unique_lock<std::mutex>& lock) {
        if (queue.empty() || now < nextAddition) return false;
        nextAddition = now + slow;
        const std::size_t busy = atWork(now);
        if (busy >= kHelpersAtWork) return false;
        const std::size_t more = std::min(kHelpersAtWork - busy, queue.size());
        helpers += more;  // counted as at work from now on
        lock.unlock();
        std::size_t started = 0;
        while (started < more && pool.submit([self] { help(self); })) ++started;
        lock.lock();
        helpers -= more - started;
        return true;
    }

    // Ends `call`, which no helper has begun, with `why`, for those
    // waiting on it; it leaves the queue and the outstanding calls.
    void drop(const std::shared_ptr<Call>& call, std::string why) {
        queue.erase(std::remove(queue.begin(), queue.end(), call), queue.end());
        outstanding.erase(call->path);
        call->result = Error{std::move(why)};
        call->done = true;
        call->finished.notify_all();
    }
};

// One read's calls and what it has taken of them.
struct BoundedUsage::Read {
    Clock::time_point begun;
    Clock::time_point deadline;
    std::vector<std::shared_ptr<Call>> calls;  // null where the outcome is known already
    UsageReader::Usages out;
};

BoundedUsage::BoundedUsage(PathUsageReader read, std::chrono::milliseconds limit, ThreadPool& pool)
    : state_(std::make_shared<State>(std::move(read), limit, pool)) {}

UsageReader::Usages BoundedUsage::operator()(const std::vector<std::string>& paths, bool mayWait) const {
    State& s = *state_;
    Read read;
    read.begun = Clock::now();
    read.deadline = read.begun + s.limit;
    read.out.assign(paths.size(), Error{""});
    read.calls.resize(paths.size());
    std::vector<std::shared_ptr<Call>> queued;  // by this read
    std::vector<std::size_t> here;              // made on this thread
    std::unique_lock<std::mutex> lock(s.mutex);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::shared_ptr<Call>& call = read.calls[i];
        if (auto it = s.outstanding.find(paths[i]); it != s.outstanding.end()) {
            if (it->second->missedDeadline) {
                read.out[i] = Error{std::string(kUsageStillStuck)};
                continue;
            }
            call = it->second;
        } else if (!mayWait) {
            here.push_back(i);
            continue;
        } else {
            call = std::make_shared<Call>(paths[i]);
            s.outstanding.emplace(paths[i], call);
            s.queue.push_back(call);
            queued.push_back(call);
        }
        ++call->wanted;
    }
    if (!queued.empty() && !s.handOver(state_)) {
        for (const auto& call : queued) s.drop(call, "statfs: no helper thread could be started");
    }
    lock.unlock();
    for (std::size_t i : here) read.out[i] = callOnce(s.read, paths[i]);
    return take(s, state_, read);
}

UsageReader::Usages BoundedUsage::take(State& s, const std::shared_ptr<State>& self, Read& read) {
    std::unique_lock<std::mutex> lock(s.mutex);
    for (std::size_t i = 0; i < read.calls.size(); ++i) {
        const std::shared_ptr<Call>& call = read.calls[i];
        if (!call) continue;
        for (;;) {
            if (call->done) {
                read.out[i] = call->result;
                break;
            }
            const Clock::time_point now = Clock::now();
            if (now >= read.deadline) {
                read.out[i] = Error{std::string(kUsageTimedOut)};
                // Running: its mount point is stuck. Not begun and wanted
                // by no other read: nobody would take its outcome.
                if (call->started) call->missedDeadline = true;
                else if (call->wanted == 1) s.drop(call, std::string(kUsageTimedOut));
                break;
            }
            // Only a read that has waited `slow` adds helpers: the usual
            // read has its answers long before and costs no thread.
            if (now - read.begun >= s.slow && s.addHelpers(self, now, lock)) continue;
            ++call->sleeping;
            call->finished.wait_until(lock, std::min(read.deadline, now + s.slow));
            --call->sleeping;
        }
        --call->wanted;
    }
    return read.out;
}

Result<hoststats::FsUsage> BoundedUsage::operator()(const std::string& path) const {
    return std::move((*this)(std::vector<std::string>{path}).front());
}

const UsageReader& hostUsage() {
    // Never destroyed: a helper stuck in statfs may return after exit began.
    static const UsageReader* reader = new UsageReader(BoundedUsage(hoststats::readFsUsage, std::chrono::seconds(1)));
    return *reader;
}

}  // namespace vesk::stat
