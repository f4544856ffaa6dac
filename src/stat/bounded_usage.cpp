#include "stat/bounded_usage.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "core/detached_thread.h"
#include "hoststats/fs_usage.h"

namespace vesk::stat {

namespace {

using Clock = std::chrono::steady_clock;

// statfs needs next to no stack.
constexpr std::size_t kHelperStack = 64 * 1024;
// How long an idle helper waits for the next call before it ends: a
// snapshot makes its calls one after another, and a dashboard polling
// every second or two keeps its helper; a slower one pays one thread start
// per snapshot (tens of microseconds) and keeps no thread in between.
constexpr std::chrono::seconds kHelperLinger{2};

// One statfs call, shared by every read that waits for it. Its own
// condition, so a call that returns wakes only the reads waiting for it.
struct Call {
    explicit Call(std::string p) : path(std::move(p)) {}
    const std::string path;
    const Clock::time_point queued = Clock::now();
    std::condition_variable finished;
    bool done = false;
    Result<hoststats::FsUsage> result = Error{""};
};

}  // namespace

struct BoundedUsage::State {
    State(UsageReader r, std::chrono::milliseconds l) : read(std::move(r)), limit(l) {}

    const UsageReader read;
    const std::chrono::milliseconds limit;
    std::mutex mutex;
    std::condition_variable work;  // a call was queued
    std::map<std::string, std::shared_ptr<Call>> outstanding;  // by path, until the call returns
    std::deque<std::shared_ptr<Call>> queue;
    std::size_t idleHelpers = 0;

    // A helper: takes calls until none comes for kHelperLinger.
    static void help(const std::shared_ptr<State>& self) {
        std::unique_lock<std::mutex> lock(self->mutex);
        for (;;) {
            ++self->idleHelpers;
            bool got = self->work.wait_for(lock, kHelperLinger, [&] { return !self->queue.empty(); });
            --self->idleHelpers;
            if (!got) return;
            std::shared_ptr<Call> call = std::move(self->queue.front());
            self->queue.pop_front();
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
            call->finished.notify_all();
        }
    }
};

BoundedUsage::BoundedUsage(UsageReader read, std::chrono::milliseconds limit)
    : state_(std::make_shared<State>(std::move(read), limit)) {}

Result<hoststats::FsUsage> BoundedUsage::operator()(const std::string& path) const {
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    std::shared_ptr<Call> call;
    if (auto it = s.outstanding.find(path); it != s.outstanding.end()) {
        call = it->second;
        if (Clock::now() - call->queued >= s.limit) return Error{std::string(kUsageStillStuck)};
    } else {
        call = std::make_shared<Call>(path);
        s.queue.push_back(call);
        s.outstanding.emplace(path, call);
        // Every queued call needs a helper of its own: one stuck helper
        // must not hold up the calls behind it.
        if (s.queue.size() > s.idleHelpers &&
            !startDetachedThread([state = state_] { State::help(state); }, kHelperStack)) {
            s.queue.pop_back();
            s.outstanding.erase(path);
            return Error{"statfs: no helper thread could be started"};
        }
        s.work.notify_one();
    }
    if (!call->finished.wait_until(lock, call->queued + s.limit, [&] { return call->done; }))
        return Error{std::string(kUsageTimedOut)};
    return call->result;
}

const UsageReader& hostUsage() {
    // Never destroyed: a helper stuck in statfs may return after exit began.
    static const UsageReader* reader = new UsageReader(BoundedUsage(hoststats::readFsUsage, std::chrono::seconds(1)));
    return *reader;
}

}  // namespace vesk::stat
