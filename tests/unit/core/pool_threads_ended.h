// Tests that make a pool of their own end its threads before the test
// returns: the pool's destructor only wakes them, and threads still ending
// while the test process exits can crash the leak checker that stops them
// to scan their stacks (seen once in CI).
#pragma once

#include <chrono>
#include <thread>

#include "core/thread_pool.h"

namespace vesk {

// True once no thread of `pool` is alive and every ended one has been
// joined; the pool's linger should be short.
inline bool awaitPoolThreadsEnded(ThreadPool& pool) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 1000 && pool.threads() != 0; ++i) std::this_thread::sleep_for(10ms);
    // The last thread to end may still be reaping the others: a few
    // releases join whatever it puts back on the ended list.
    for (int i = 0; i < 5; ++i) {
        pool.releaseMemory();
        std::this_thread::sleep_for(2ms);
    }
    return pool.threads() == 0;
}

}  // namespace vesk
