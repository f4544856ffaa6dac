// The handshake steps' promises: one step at a time on one thread, a
// trusted client's first, the others newest first; a step whose deadline
// passes, or whose connection closes, while it waits never runs; with no
// thread to step on, the caller steps.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../core/pool_threads_ended.h"
#include "core/thread_pool.h"
#include "httpkit/handshake_steps.h"

using namespace vesk;
using namespace vesk::httpkit;
using namespace std::chrono_literals;

namespace {

using Clock = HandshakeSteps::Clock;

// Both ends of a connection: the steps watch one, the test may close the other.
struct Connection {
    int ends[2] = {-1, -1};
    Connection() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    ~Connection() {
        for (int fd : ends)
            if (fd >= 0) ::close(fd);
    }
    void closePeer() {
        ::close(ends[1]);
        ends[1] = -1;
    }
};

// A step that holds the stepping thread until the test lets it go.
struct Blocker {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false;
    std::function<void()> step = [this] {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    };
    void waitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [this] { return entered; }));
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// Waits until `n` steps wait for their turn.
void waitQueued(const HandshakeSteps& steps, std::size_t n) {
    const auto end = Clock::now() + 10s;
    while (steps.waiting() < n && Clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(steps.waiting(), n);
}

// The tests' pools let their threads go soon, so that each test can see
// them end before it returns.
constexpr ThreadPoolLimits kShortLinger{.linger = std::chrono::milliseconds(50)};

TEST(HandshakeSteps, OneStepAtATimeTrustedClientsFirstTheOthersNewestFirst) {
    ThreadPool pool(kShortLinger);
    HandshakeSteps steps({}, pool, 50ms);
    Connection c;
    const auto later = Clock::now() + 30s;
    Blocker blocker;
    std::thread first([&] { steps.run(blocker.step, false, later, c.ends[0]); });
    blocker.waitEntered();

    std::mutex orderMutex;
    std::vector<std::string> order;
    std::atomic<int> running{0}, most{0};
    auto stepNamed = [&](std::string name) {
        return std::function<void()>([&, name] {
            most = std::max(most.load(), ++running);
            std::this_thread::sleep_for(2ms);
            {
                std::lock_guard<std::mutex> lock(orderMutex);
                order.push_back(name);
            }
            --running;
        });
    };
    const std::vector<std::pair<std::string, bool>> arrivals = {
        {"old", false}, {"dashboard", true}, {"new", false}, {"second dashboard", true}};
    std::vector<std::function<void()>> bodies;
    for (const auto& [name, trusted] : arrivals) bodies.push_back(stepNamed(name));
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        callers.emplace_back([&, i] {
            EXPECT_EQ(steps.run(bodies[i], arrivals[i].second, later, c.ends[0]), HandshakeSteps::Outcome::ran);
        });
        waitQueued(steps, i + 1);  // in this order
    }
    blocker.release();
    for (auto& t : callers) t.join();
    first.join();
    EXPECT_EQ(order, (std::vector<std::string>{"dashboard", "second dashboard", "new", "old"}));
    EXPECT_EQ(most.load(), 1);
    EXPECT_TRUE(awaitPoolThreadsEnded(pool));
}

TEST(HandshakeSteps, AStepWhoseDeadlinePassesOrWhoseConnectionClosesWhileItWaitsNeverRuns) {
    ThreadPool pool(kShortLinger);
    HandshakeSteps steps({}, pool, 50ms);
    Connection held, late, closing;
    Blocker blocker;
    std::thread first([&] { steps.run(blocker.step, false, Clock::now() + 30s, held.ends[0]); });
    blocker.waitEntered();

    std::atomic<int> ran{0};
    const std::function<void()> count = [&ran] { ++ran; };
    const auto start = Clock::now();
    EXPECT_EQ(steps.run(count, true, start + 100ms, late.ends[0]), HandshakeSteps::Outcome::timedOut);
    EXPECT_GE(Clock::now() - start, 100ms);

    HandshakeSteps::Outcome outcome{};
    std::thread waiter([&] { outcome = steps.run(count, false, Clock::now() + 30s, closing.ends[0]); });
    waitQueued(steps, 1);
    const auto closed = Clock::now();
    closing.closePeer();
    waiter.join();
    EXPECT_EQ(outcome, HandshakeSteps::Outcome::gone);
    EXPECT_LT(Clock::now() - closed, 5s);  // at once, not at its deadline

    blocker.release();
    first.join();
    EXPECT_EQ(steps.waiting(), 0u);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_TRUE(awaitPoolThreadsEnded(pool));
}

TEST(HandshakeSteps, TheSteppingThreadLetsGoAfterItsLingerAndWithoutAThreadTheCallerSteps) {
    std::atomic<int> idles{0};
    std::atomic<std::thread::id> stepper{}, idler{};
    {
        ThreadPool pool(kShortLinger);
        HandshakeSteps steps([&] { idler = std::this_thread::get_id(), ++idles; }, pool, 20ms);
        Connection c;
        const std::function<void()> step = [&] { stepper = std::this_thread::get_id(); };
        ASSERT_EQ(steps.run(step, false, Clock::now() + 10s, c.ends[0]), HandshakeSteps::Outcome::ran);
        EXPECT_NE(stepper.load(), std::this_thread::get_id());
        const auto end = Clock::now() + 10s;
        while (idles == 0 && Clock::now() < end) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(idles.load(), 1);
        EXPECT_EQ(idler.load(), stepper.load());
        EXPECT_TRUE(awaitPoolThreadsEnded(pool));
    }
    // A pool whose one thread is busy: the caller steps, and lets go at once.
    ThreadPool full(ThreadPoolLimits{.threads = 1, .linger = kShortLinger.linger});
    Blocker busy;
    ASSERT_TRUE(full.submit([&] { busy.step(); }));
    busy.waitEntered();
    HandshakeSteps steps([&] { ++idles; }, full, 20ms);
    Connection c;
    const std::function<void()> step = [&] { stepper = std::this_thread::get_id(); };
    EXPECT_EQ(steps.run(step, true, Clock::now() + 10s, c.ends[0]), HandshakeSteps::Outcome::ran);
    EXPECT_EQ(stepper.load(), std::this_thread::get_id());
    EXPECT_EQ(idles.load(), 2);
    busy.release();
    EXPECT_TRUE(awaitPoolThreadsEnded(full));
}

}  // namespace
