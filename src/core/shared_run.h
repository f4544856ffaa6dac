// One run of a costly operation for all who ask while it runs: a caller
// that finds a run of the same key under way waits for its result instead
// of starting another; a caller that finds none starts one. Nothing is
// kept once a run has ended: the next caller runs it afresh.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vesk {

template <class T>
class SharedRun {
public:
    // `produce`'s result, from this caller's run or from the run of `key`
    // that was under way when it asked; an exception of the run reaches
    // every caller that shared it.
    T operator()(const std::string& key, const std::function<T()>& produce) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (auto it = runs_.find(key); it != runs_.end()) {
            std::shared_ptr<Run> run = it->second;
            ++run->sharers;
            run->ended.wait(lock, [&run] { return run->done; });
            if (run->failure) std::rethrow_exception(run->failure);
            return *run->value;
        }
        auto run = std::make_shared<Run>();
        runs_.emplace(key, run);
        lock.unlock();
        std::optional<T> value;
        std::exception_ptr failure;
        try {
            value.emplace(produce());
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        runs_.erase(key);
        run->value = value;
        run->failure = failure;
        run->done = true;
        run->ended.notify_all();
        lock.unlock();
        if (failure) std::rethrow_exception(failure);
        return std::move(*value);
    }

    // Callers waiting for the run of `key` under way (for tests).
    std::size_t sharers(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = runs_.find(key);
        return it == runs_.end() ? 0 : it->second->sharers;
    }

private:
    struct Run {
        std::condition_variable ended;
        std::size_t sharers = 0;
        bool done = false;
        std::optional<T> value;
        std::exception_ptr failure;
    };
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Run>> runs_;  // runs under way, by key
};

}  // namespace vesk
