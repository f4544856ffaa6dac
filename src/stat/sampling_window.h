// The half-second window between the two readings of processors and
// interfaces: a one-shot deadline on the monotonic clock, so changes of the
// wall-clock time do not stretch or cut it.
#pragma once

#include <chrono>

namespace vesk::stat {

class SamplingWindow {
public:
    static constexpr std::chrono::milliseconds kLength{500};

    // The deadline starts now.
    explicit SamplingWindow(std::chrono::steady_clock::duration length = kLength)
        : deadline_(std::chrono::steady_clock::now() + length) {}

    // Blocks until the deadline has passed; returns at once if it has.
    void wait() const;

    bool passed() const { return std::chrono::steady_clock::now() >= deadline_; }
    std::chrono::steady_clock::time_point deadline() const { return deadline_; }

private:
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace vesk::stat
