#include "stat/sampling_window.h"

#include <thread>

namespace vesk::stat {

void SamplingWindow::wait() const {
    // sleep_until may return early on some platforms; the loop sleeps again
    // rather than spinning.
    while (!passed()) std::this_thread::sleep_until(deadline_);
}

}  // namespace vesk::stat
