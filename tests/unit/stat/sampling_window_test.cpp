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

// Without a clock: the deadline and the end of the first readings in, the
// start of the second readings out.
TEST(SamplingWindow, SecondReadingsNeverRightAfterTheFirst) {
    const steady_clock::time_point start{seconds(1000)};
    const auto deadline = start + SamplingWindow::kLength;
    struct Row {
        const char* name;
        steady_clock::duration firstReadingsTook;  // from the start of the window
        steady_clock::duration wantAfterStart;
    };
    const Row rows[] = {
        {"first readings quick: the window decides", milliseconds(2), milliseconds(500)},
        {"gap and window end together", milliseconds(450), milliseconds(500)},
        {"first readings end just before the deadline", milliseconds(480), milliseconds(530)},
        {"first readings end at the deadline", milliseconds(500), milliseconds(550)},
        // An overloaded machine: the window closed long before.
        {"first readings end 3 s late", milliseconds(3500), milliseconds(3550)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(SamplingWindow::secondReadingsAt(deadline, start + r.firstReadingsTook) - start, r.wantAfterStart);
    }
}

TEST(SamplingWindow, WaitReturnsOnceTheDeadlineHasPassed) {
    const SamplingWindow brief(milliseconds(2));
    brief.wait();
    EXPECT_GE(steady_clock::now(), brief.deadline());
}

// A window that closed before the first readings ended still keeps the
// second readings the least gap away (a lower bound: sleeps never end early).
TEST(SamplingWindow, WaitAfterTheDeadlineKeepsTheLeastGap) {
    const SamplingWindow elapsed(nanoseconds(0));
    const auto firstReadingsEnded = steady_clock::now();
    elapsed.wait();
    EXPECT_TRUE(elapsed.passed());
    EXPECT_GE(steady_clock::now(), firstReadingsEnded + SamplingWindow::kLeastGap);
}

TEST(SamplingWindow, NotPassedBeforeItsDeadline) {
    const SamplingWindow hour(hours(1));
    EXPECT_FALSE(hour.passed());
}
