#include "stat/bounded_usage.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "core/detached_thread.h"
#include "hoststats/fs_usage.h"

namespace vesk::stat {

namespace {

using Clock = std::chrono::steady_clock;

// statfs needs next to no stack.
constexpr std::size_t kHelperStack = 64 * 1024;
// How long an idle helper waits for the next calls before it ends: a
// dashboard polling every second or two keeps its helper; a slower one
// pays one thread start per snapshot (tens of microseconds) and keeps no
// thread in between.
constexpr std::chrono::seconds kHelperLinger{2};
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
    State(PathUsageReader r, std::chrono::milliseconds l)
        : read(std::move(r)), limit(l), slow(std::chrono::duration_cast<Clock::duration>(l) / kSlowShareOfLimit) {}

    const PathUsageReader read;
    const std::chrono::milliseconds limit;
    const Clock::duration slow;
    std::mutex mutex;
    std::condition_variable work;  // calls were queued
    std::map<std::string, std::shared_ptr<Call>> outstanding;  // by path, until the call returns or is dropped
    std::deque<std::shared_ptr<Call>> queue;                   // calls no helper has begun
    std::size_t helpers = 0;                                   // alive, stuck ones included
    std::size_t idleHelpers = 0;
    Clock::time_point nextAddition{};  // helpers are added at most once per `slow`

    // A helper: makes the queued calls one after another until none comes
    // for kHelperLinger.
    static void help(const std::shared_ptr<State>& self) {
        std::unique_lock<std::mutex> lock(self->mutex);
        for (;;) {
            if (self->queue.empty()) {
                ++self->idleHelpers;
                bool got = self->work.wait_for(lock, kHelperLinger, [&] { return !self->queue.empty(); });
                --self->idleHelpers;
                if (!got) {
                    --self->helpers;
                    return;
                }
            }
            std::shared_ptr<Call> call = std::move(self->queue.front());
            self->queue.pop_front();
            call->started = Clock::now();
            lock.unlock();
            Result<hoststats::FsUsage> result = Error{""};
            try {
                result = self->read(call->path);
            } catch (const std::exception& e) {
                result = Error{e.what()};
            }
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
    }

    // Helpers that are neither idle nor in a call that has run `slow`.
    // Called with the lock held, as every function below.
    std::size_t atWork(Clock::time_point now) const {
        std::size_t waiting = 0;
        for (const auto& [path, call] : outstanding)
            if (call->started && now - *call->started >= slow) ++waiting;
        return helpers - idleHelpers - std::min(waiting, helpers - idleHelpers);
    }

    bool startHelper(const std::shared_ptr<State>& self) {
        ++helpers;
        if (startDetachedThread([self] { help(self); }, kHelperStack)) return true;
        --helpers;
        return false;
    }

    // Makes sure a helper will take the calls just queued: an idle one, or
    // a new one unless enough are at work (then they take them next). False
    // when none is there or can be started.
    bool handOver(const std::shared_ptr<State>& self, std::unique_lock<std::mutex>& lock) {
        if (idleHelpers != 0) {
            lock.unlock();
            work.notify_one();
            lock.lock();
            return true;
        }
        const std::size_t busy = atWork(Clock::now());
        return busy >= kHelpersAtWork || startHelper(self) || busy != 0;
    }

    // Adds helpers, at most once per `slow`, until kHelpersAtWork are at
    // work or every queued call has one: the ones at work are in calls
    // that wait on their mounts. The threads are started without the lock
    // (each start maps a stack), so the helpers at work go on meanwhile.
    // True when the lock was let go.
    bool addHelpers(const std::shared_ptr<State>& self, Clock::time_point now, std::unique_lock<std::mutex>& lock) {
        if (queue.empty() || now < nextAddition) return false;
        nextAddition = now + slow;
        const std::size_t busy = atWork(now);
        if (busy >= kHelpersAtWork) return false;
        std::size_t more = std::min(kHelpersAtWork - busy, queue.size());
        if (idleHelpers != 0) work.notify_all();
        more -= std::min(more, idleHelpers);
        if (more == 0) return false;
        helpers += more;  // counted as at work from now on
        lock.unlock();
        std::size_t started = 0;
        while (started < more && startDetachedThread([self] { help(self); }, kHelperStack)) ++started;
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

BoundedUsage::BoundedUsage(PathUsageReader read, std::chrono::milliseconds limit)
    : state_(std::make_shared<State>(std::move(read), limit)) {}

UsageReader::Usages BoundedUsage::operator()(const std::vector<std::string>& paths) const {
    State& s = *state_;
    const Clock::time_point begun = Clock::now();
    const Clock::time_point deadline = begun + s.limit;
    UsageReader::Usages out(paths.size(), Error{""});
    std::vector<std::shared_ptr<Call>> calls(paths.size());
    std::vector<std::shared_ptr<Call>> queued;  // by this read
    std::unique_lock<std::mutex> lock(s.mutex);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::shared_ptr<Call>& call = calls[i];
        if (auto it = s.outstanding.find(paths[i]); it != s.outstanding.end()) {
            if (it->second->missedDeadline) {
                out[i] = Error{std::string(kUsageStillStuck)};
                continue;
            }
            call = it->second;
        } else {
            call = std::make_shared<Call>(paths[i]);
            s.outstanding.emplace(paths[i], call);
            s.queue.push_back(call);
            queued.push_back(call);
        }
        ++call->wanted;
    }
    if (!queued.empty() && !s.handOver(state_, lock)) {
        for (const auto& call : queued) s.drop(call, "statfs: no helper thread could be started");
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::shared_ptr<Call>& call = calls[i];
        if (!call) continue;
        for (;;) {
            if (call->done) {
                out[i] = call->result;
                break;
            }
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                out[i] = Error{std::string(kUsageTimedOut)};
                // Running: its mount point is stuck. Not begun and wanted
                // by no other read: nobody would take its outcome.
                if (call->started) call->missedDeadline = true;
                else if (call->wanted == 1) s.drop(call, std::string(kUsageTimedOut));
                break;
            }
            // Only a read that has waited `slow` adds helpers: the usual
            // read has its answers long before and costs no thread.
            if (now - begun >= s.slow && s.addHelpers(state_, now, lock)) continue;
            ++call->sleeping;
            call->finished.wait_until(lock, std::min(deadline, now + s.slow));
            --call->sleeping;
        }
        --call->wanted;
    }
    return out;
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
