#include "stat/sampling_window.h"

#include <algorithm>
#include <thread>

namespace vesk::stat {

SamplingWindow::Clock::time_point SamplingWindow::secondReadingsAt(Clock::time_point deadline,
                                                                   Clock::time_point firstReadingsEnded) {
    return std::max(deadline, firstReadingsEnded + kLeastGap);
}

void SamplingWindow::wait() const {
    const Clock::time_point at = secondReadingsAt(deadline_, Clock::now());
    // sleep_until may return early on some platforms; the loop sleeps again
    // rather than spinning.
    while (Clock::now() < at) std::this_thread::sleep_until(at);
}

}  // namespace vesk::stat
