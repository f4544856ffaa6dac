#include <gtest/gtest.h>

#include "stat/sampling_window.h"

using vesk::stat::SamplingWindow;
using namespace std::chrono;

TEST(SamplingWindow, DeadlineIsHalfASecondAfterStart) {
    const auto before = steady_clock::now();
    const SamplingWindow w;
    const auto after = steady_clock::now();
    EXPECT_GE(w.deadline(), before + milliseconds(500));
    EXPECT_LE(w.deadline(), after + milliseconds(500));
}

TEST(SamplingWindow, WaitReturnsOnceTheDeadlineHasPassed) {
    const SamplingWindow elapsed(nanoseconds(0));
    elapsed.wait();
    EXPECT_TRUE(elapsed.passed());

    const SamplingWindow brief(milliseconds(2));
    brief.wait();
    EXPECT_GE(steady_clock::now(), brief.deadline());
}

TEST(SamplingWindow, NotPassedBeforeItsDeadline) {
    const SamplingWindow hour(hours(1));
    EXPECT_FALSE(hour.passed());
}
