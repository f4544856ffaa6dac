#include "stat/bounded_usage.h"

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

// One statfs call, shared by every read that waits for it.
struct Call {
    explicit Call(std::string p) : path(std::move(p)) {}
    const std::string path;
    std::optional<Clock::time_point> started;  // when a helper began it
    std::condition_variable finished;           // its own, so it wakes only its readers
    std::size_t waiting = 0;                    // readers asleep on `finished`
    bool done = false;
    Result<hoststats::FsUsage> result = Error{""};
};

// Calls one helper makes one after another: those of one read of a list
// that no earlier read had outstanding. Handing a snapshot's mount points
// over at once costs one wake-up instead of one per mount point (each was
// several futex calls and two context switches, more than the statfs).
struct Batch {
    std::vector<std::shared_ptr<Call>> calls;
    std::size_t next = 0;  // the first call no helper has begun
};

}  // namespace

struct BoundedUsage::State {
    State(PathUsageReader r, std::chrono::milliseconds l) : read(std::move(r)), limit(l) {}

    const PathUsageReader read;
    const std::chrono::milliseconds limit;
    std::mutex mutex;
    std::condition_variable work;  // a batch was queued
    std::map<std::string, std::shared_ptr<Call>> outstanding;  // by path, until the call returns
    std::deque<std::shared_ptr<Batch>> queue;
    std::size_t idleHelpers = 0;

    // A helper: runs batches until none comes for kHelperLinger.
    static void help(const std::shared_ptr<State>& self) {
        std::unique_lock<std::mutex> lock(self->mutex);
        for (;;) {
            ++self->idleHelpers;
            bool got = self->work.wait_for(lock, kHelperLinger, [&] { return !self->queue.empty(); });
            --self->idleHelpers;
            if (!got) return;
            std::shared_ptr<Batch> batch = std::move(self->queue.front());
            self->queue.pop_front();
            while (batch->next < batch->calls.size()) {
                std::shared_ptr<Call> call = batch->calls[batch->next++];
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
                if (call->waiting != 0) {
                    lock.unlock();  // the reader woken can take the lock at once
                    call->finished.notify_all();
                    lock.lock();
                }
            }
        }
    }

    // Queues `batch` and makes sure a helper will take it: every queued
    // batch needs a helper of its own, as one stuck helper must not hold
    // up the batches behind it. False when no helper could be started;
    // the batch is not queued then. Called with the lock held.
    bool queue_(const std::shared_ptr<Batch>& batch, const std::shared_ptr<State>& self) {
        queue.push_back(batch);
        if (queue.size() > idleHelpers && !startDetachedThread([self] { help(self); }, kHelperStack)) {
            queue.pop_back();
            return false;
        }
        return true;
    }

    // The calls of `batch` no helper has begun move to a batch of their
    // own, for another helper, which is returned: the one running `batch`
    // is stuck.
    std::shared_ptr<Batch> handOnRest(Batch& batch, const std::shared_ptr<State>& self) {
        auto rest = std::make_shared<Batch>();
        if (batch.next >= batch.calls.size()) return rest;
        rest->calls.assign(batch.calls.begin() + std::ptrdiff_t(batch.next), batch.calls.end());
        batch.calls.resize(batch.next);
        if (queue_(rest, self)) work.notify_one();
        else failAll(*rest, "statfs: no helper thread could be started");
        return rest;
    }

    // Ends every call of `batch` with `why`, for those waiting on them.
    void failAll(Batch& batch, const std::string& why) {
        for (auto& call : batch.calls) {
            call->result = Error{why};
            call->done = true;
            outstanding.erase(call->path);
            call->finished.notify_all();
        }
        batch.calls.clear();
    }
};

BoundedUsage::BoundedUsage(PathUsageReader read, std::chrono::milliseconds limit)
    : state_(std::make_shared<State>(std::move(read), limit)) {}

UsageReader::Usages BoundedUsage::operator()(const std::vector<std::string>& paths) const {
    State& s = *state_;
    UsageReader::Usages out(paths.size(), Error{""});
    std::vector<std::shared_ptr<Call>> calls(paths.size());
    std::vector<bool> ours(paths.size(), false);  // begun by this read, not shared with an earlier one
    auto batch = std::make_shared<Batch>();
    std::unique_lock<std::mutex> lock(s.mutex);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (auto it = s.outstanding.find(paths[i]); it != s.outstanding.end()) {
            const Call& earlier = *it->second;
            if (earlier.started && Clock::now() - *earlier.started >= s.limit) {
                out[i] = Error{std::string(kUsageStillStuck)};
                continue;
            }
            calls[i] = it->second;
        } else {
            calls[i] = std::make_shared<Call>(paths[i]);
            ours[i] = true;
            s.outstanding.emplace(paths[i], calls[i]);
            batch->calls.push_back(calls[i]);
        }
    }
    if (!batch->calls.empty()) {
        if (s.queue_(batch, state_)) {
            lock.unlock();
            s.work.notify_one();
            lock.lock();
        } else {
            s.failAll(*batch, "statfs: no helper thread could be started");
        }
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::shared_ptr<Call>& call = calls[i];
        if (!call) continue;
        ++call->waiting;
        for (;;) {
            if (call->done) {
                out[i] = call->result;
                break;
            }
            // Not begun yet: the helper is on an earlier call. Looked at
            // again after a while, as beginning wakes no reader.
            if (!call->started) {
                call->finished.wait_for(lock, s.limit);
                continue;
            }
            const Clock::time_point deadline = *call->started + s.limit;
            if (Clock::now() >= deadline) {
                out[i] = Error{std::string(kUsageTimedOut)};
                // Ours are waited for in order: the helper is stuck in this one.
                if (ours[i]) batch = s.handOnRest(*batch, state_);
                break;
            }
            call->finished.wait_until(lock, deadline);
        }
        --call->waiting;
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
