// The process's threads: connections and the snapshot's statfs calls run
// on one pool, so thread lifetimes, stacks and giving memory back are
// reasoned about in one place.
//
// A task goes to a thread that waits for work (one wake-up), else to a new
// thread, up to the cap. A thread whose task has ended waits `linger` for
// the next one, then ends: a dashboard polling every second or two finds
// its thread still there, a burst's threads are gone soon after it.
// Stacks are small and mapped by the pool (the 8 MiB default would
// exhaust a 32-bit router's address space after a few hundred threads);
// an ended thread's stack is unmapped by the next thread to end, by the
// next task submitted, or by the release after a quiet spell.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace vesk {

struct ThreadPoolLimits {
    std::size_t threads = 1024;          // alive at once, waiting ones included
    std::size_t stackBytes = 256 * 1024;  // each thread's (at least the system's minimum)
    std::chrono::milliseconds linger{2000};
};

class ThreadPool {
public:
    explicit ThreadPool(ThreadPoolLimits limits = {});
    // Waiting threads end at once; running tasks finish on their own (the
    // threads hold what they need), nobody waits for them.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Runs `task` on a waiting thread or a new one. False when the pool is
    // at its cap or no thread could be started (out of memory or threads):
    // the task has not run then. Nothing may escape `task`: it would end
    // the process.
    bool submit(std::function<void()> task);

    // Threads alive: running a task or waiting for one.
    std::size_t threads() const;
    // Threads waiting for a task.
    std::size_t waitingThreads() const;

    // Gives back what ended threads and tasks left: the stacks of ended
    // threads, and the heap's free pages when enough are free. Done by the
    // pool itself at most once a second as threads end and tasks finish;
    // for callers that go quiet on their own (a server that stops).
    void releaseMemory();

private:
    struct State;
    struct Worker;
    std::shared_ptr<State> state_;  // shared with the threads, which may outlive the pool
};

// The pool the agent's connections and statfs calls share. Never
// destroyed: a thread stuck in statfs may return after exit began.
ThreadPool& processThreadPool();

}  // namespace vesk
