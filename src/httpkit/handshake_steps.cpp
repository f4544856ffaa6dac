#include "httpkit/handshake_steps.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/unique_fd.h"

namespace vesk::httpkit {

namespace {

// One step waiting for its turn, on its caller's stack. Its caller sleeps
// in poll on `wake` and on its connection at once, so that a connection
// that closes (or whose slot is taken) while its step waits ends at once,
// without a turn.
struct Turn {
    const std::function<void()>* step = nullptr;
    int wake = -1;  // an eventfd, written once the step has run
    bool begun = false;
    bool done = false;
};

bool connectionGone(short revents) { return (revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0; }

}  // namespace

struct HandshakeSteps::State {
    State(std::function<void()> i, ThreadPool& p, std::chrono::milliseconds l)
        : idle(std::move(i)), pool(p), linger(l) {}

    const std::function<void()> idle;
    ThreadPool& pool;
    const std::chrono::milliseconds linger;
    std::mutex mutex;
    std::deque<Turn*> trusted;  // served first come, first served
    std::deque<Turn*> others;   // served newest first
    std::condition_variable work;  // a step was queued while the stepping thread waits
    bool stepping = false;      // a thread drains the queues

    void remove(Turn* turn, bool fromTrusted) {
        auto& queue = fromTrusted ? trusted : others;
        queue.erase(std::find(queue.begin(), queue.end(), turn));
    }

    // The stepping thread: runs the queued steps until none has come for
    // `linger`.
    static void drain(const std::shared_ptr<State>& self) {
        std::unique_lock<std::mutex> lock(self->mutex);
        for (;;) {
            const auto queued = [&self] { return !self->trusted.empty() || !self->others.empty(); };
            if (!queued() && !self->work.wait_for(lock, self->linger, queued)) break;
            Turn* turn = nullptr;
            if (!self->trusted.empty()) {
                turn = self->trusted.front();
                self->trusted.pop_front();
            } else {
                turn = self->others.back();
                self->others.pop_back();
            }
            turn->begun = true;
            lock.unlock();
            (*turn->step)();
            lock.lock();
            turn->done = true;
            // Under the lock: its caller closes `wake` once it sees `done`.
            [[maybe_unused]] int rc = ::eventfd_write(turn->wake, 1);
        }
        self->stepping = false;
        lock.unlock();
        if (self->idle) self->idle();
    }
};

HandshakeSteps::HandshakeSteps(std::function<void()> idle, ThreadPool& pool, std::chrono::milliseconds linger)
    : state_(std::make_shared<State>(std::move(idle), pool, linger)) {}

HandshakeSteps::Outcome HandshakeSteps::run(const std::function<void()>& step, bool trusted,
                                            Clock::time_point deadline, int connection) {
    State& s = *state_;
    const UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    auto here = [&s, &step] {
        // No thread to step on (or no descriptor to wait on): this one
        // does it, as every connection's did before, and lets go of what
        // the library keeps for it.
        step();
        if (s.idle) s.idle();
        return Outcome::ran;
    };
    if (!wake.valid()) return here();
    Turn turn;
    turn.step = &step;
    turn.wake = wake.get();
    std::unique_lock<std::mutex> lock(s.mutex);
    (trusted ? s.trusted : s.others).push_back(&turn);
    if (s.stepping) {
        s.work.notify_one();
    } else {
        s.stepping = true;
        bool started = false;
        try {
            started = s.pool.submit([self = state_] { State::drain(self); });
        } catch (...) {
        }
        if (!started) {
            s.stepping = false;
            s.remove(&turn, trusted);
            lock.unlock();
            return here();
        }
    }
    for (;;) {
        if (turn.done) return Outcome::ran;
        const bool begun = turn.begun;
        lock.unlock();
        // Once begun, the step ends by itself (it never waits on the
        // peer), and only its end is waited for.
        pollfd fds[2] = {{wake.get(), POLLIN, 0}, {connection, POLLRDHUP, 0}};
        long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int timeout = begun ? -1 : int(std::clamp<long long>(left, 0, INT_MAX));
        const int ready = ::poll(fds, begun ? 1 : 2, timeout);
        const int err = errno;
        lock.lock();
        if (turn.done || turn.begun) continue;
        if (ready < 0 && err == EINTR) continue;
        if (ready > 0 && connectionGone(fds[1].revents)) {
            s.remove(&turn, trusted);
            return Outcome::gone;
        }
        if (Clock::now() >= deadline) {
            s.remove(&turn, trusted);
            return Outcome::timedOut;
        }
    }
}

std::size_t HandshakeSteps::waiting() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->trusted.size() + state_->others.size();
}

}  // namespace vesk::httpkit
