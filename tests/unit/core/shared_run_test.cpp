// One run for all who ask while it runs; nothing kept after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/shared_run.h"

using namespace vesk;
using namespace std::chrono_literals;

namespace {

// A run that holds until the test lets it end, counting the runs begun.
struct HeldRun {
    // Guards begun and release; the one condition variable announces changes to both, hence
    // notify_all.
    std::mutex mutex;
    std::condition_variable changed;
    int begun = 0;
    // Stays true once set, so a run begun after end() returns without waiting.
    bool release = false;
    // The returned function keeps a pointer to this object, which must outlive the threads that
    // call it. A negative value makes the run throw once released.
    std::function<int()> produce(int value) {
        return [this, value] {
            std::unique_lock<std::mutex> lock(mutex);
            ++begun;
            changed.notify_all();
            // Waiting gives up the mutex, so a run under another key can begin meanwhile.
            changed.wait(lock, [this] { return release; });
            if (value < 0) throw std::runtime_error("the run failed");
            return value;
        };
    }
    // A failed assertion leaves only this helper, so the test still goes on to release and join
    // its threads.
    void waitBegun(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return begun >= n; }));
    }
    void end() {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
};

// Polls, for at most 10 s, until n callers are waiting on the key; the caller doing the run is not
// among them.
void waitSharers(SharedRun<int>& shared, const std::string& key, std::size_t n) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (shared.sharers(key) < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(shared.sharers(key), n);
}

TEST(SharedRun, CallersDuringARunShareItsResultAndALaterCallerRunsAfresh) {
    SharedRun<int> shared;
    HeldRun held;
    std::vector<std::thread> callers;
    std::atomic<int> sum{0};
    callers.emplace_back([&] { sum += shared("path", held.produce(7)); });
    // The first run must be under way before the others start, or one of them could become the
    // runner and yield 100.
    held.waitBegun(1);
    for (int i = 0; i < 15; ++i) callers.emplace_back([&] { sum += shared("path", held.produce(100)); });
    // Another key is another run.
    callers.emplace_back([&] { sum += shared("other", held.produce(1000)); });
    held.waitBegun(2);
    // All 15 must have joined before the release, since a caller arriving later would start a run
    // of its own.
    waitSharers(shared, "path", 15);
    held.end();
    for (auto& t : callers) t.join();
    EXPECT_EQ(held.begun, 2);
    // Sixteen callers get 7 and one gets 1000, 1112 in total; any producer of 100 that ran would
    // change the sum.
    EXPECT_EQ(sum.load(), 16 * 7 + 1000);
    int runs = 0;
    EXPECT_EQ(shared("path", [&] { return ++runs, 8; }), 8);
    EXPECT_EQ(runs, 1);
}

TEST(SharedRun, AFailedRunFailsEveryCallerThatSharedIt) {
    SharedRun<int> shared;
    HeldRun held;
    std::atomic<int> failures{0};
    auto call = [&] {
        try {
            shared("path", held.produce(-1));
        } catch (const std::runtime_error&) {
            ++failures;
        }
    };
    std::thread first(call);
    held.waitBegun(1);
    std::thread second(call);
    // Only the second caller counts as a sharer, so 1 means both now depend on the same failing
    // run.
    waitSharers(shared, "path", 1);
    held.end();
    first.join();
    second.join();
    EXPECT_EQ(held.begun, 1);
    EXPECT_EQ(failures.load(), 2);
    EXPECT_EQ(shared("path", [] { return 3; }), 3);  // nothing kept from the failure
}

}  // namespace
