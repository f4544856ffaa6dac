// Several requests making the first virtualization detection at the same
// moment: run under ThreadSanitizer (scripts/sanitize.sh) this shows whether
// the once-only fill of the process-wide pair races with its readers.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "host_fixture_tree.h"
#include "hoststats/virtualization.h"

using namespace vesk::hoststats;
using namespace vesk::hoststats::testing;

namespace {

TEST(VirtualizationCacheRace, SimultaneousFirstCallsAllSeeOnePair) {
    const HostPaths paths = fixturePaths("docker-guest");
    constexpr int kThreads = 8;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        detail::resetVirtualizationCache();
        std::latch start(kThreads);
        std::vector<Virtualization> seen(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                seen[i] = detectVirtualization(paths);
                // A second call reads the stored pair under the shared lock.
                if (detectVirtualization(paths) != seen[i]) seen[i] = {"changed", "changed"};
            });
        for (auto& t : threads) t.join();
        for (const auto& s : seen) EXPECT_EQ(s, (Virtualization{"docker", "guest"}));
    }
    detail::resetVirtualizationCache();
}

}  // namespace
