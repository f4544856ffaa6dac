// The half-second window between the two readings of processors and
// interfaces: a one-shot deadline on the monotonic clock, so changes of the
// wall-clock time do not stretch or cut it.
#pragma once

#include <chrono>

namespace vesk::stat {

class SamplingWindow {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kLength{500};

    // The least time from the end of the first readings to the start of the
    // second: five steps of the kernel's processor accounting (stat counts in
    // hundredths of a second). On an overloaded machine the first readings
    // can end seconds after the window has closed (seen on a 24Kc router
    // kernel under a burst of 256 snapshots); two readings right after each
    // other are then often identical, and a processor whose time did not
    // move has no busy fraction.
    static constexpr std::chrono::milliseconds kLeastGap{50};

    // The deadline starts now.
    explicit SamplingWindow(Clock::duration length = kLength) : deadline_(Clock::now() + length) {}

    // Called at the end of the first readings: blocks until the second
    // readings may start (secondReadingsAt). Never returns at once.
    void wait() const;

    bool passed() const { return Clock::now() >= deadline_; }
    Clock::time_point deadline() const { return deadline_; }

    // When the second readings may start, for first readings that ended at
    // `firstReadingsEnded`: the window's deadline, or kLeastGap after those
    // readings if that is later.
    static Clock::time_point secondReadingsAt(Clock::time_point deadline, Clock::time_point firstReadingsEnded);

private:
    Clock::time_point deadline_;
};

}  // namespace vesk::stat
