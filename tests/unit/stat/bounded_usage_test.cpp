// A stuck statfs, shown with a usage reader that blocks until the test
// lets it return: the snapshot stops waiting at the limit, later snapshots
// skip the mount point without a new call, and it comes back once the
// stuck call returns.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../hoststats/host_fixture_tree.h"
#include "collected_lines.h"
#include "stat/bounded_usage.h"

using namespace vesk;
using namespace vesk::stat;
using hoststats::FsUsage;

namespace {

const std::string kFixtures = VESK_FIXTURES;
const auto kLimit = std::chrono::seconds(1);

// Answers every path at once, except those marked stuck: those block
// until released. Counts the calls per path.
struct FakeStatfs {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, int> calls, returned;
    std::map<std::string, bool> stuck;

    Result<FsUsage> read(const std::string& path) {
        std::unique_lock<std::mutex> lock(mutex);
        ++calls[path];
        changed.notify_all();
        changed.wait(lock, [&] { return !stuck[path]; });
        ++returned[path];
        changed.notify_all();
        return FsUsage{8192, 4096, 2048, 33.3};
    }
    void setStuck(const std::string& path, bool on) {
        std::lock_guard<std::mutex> lock(mutex);
        stuck[path] = on;
        changed.notify_all();
    }
    int callsOf(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        return calls[path];
    }
    // Bounded waits for the helper side.
    bool awaitCalls(const std::string& path, int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls[path] >= n; });
    }
    bool awaitReturned(const std::string& path, int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return returned[path] >= n; });
    }
    // Waits (bounded) until no new call has come for 200 ms.
    bool awaitSettled(const std::vector<std::string>& paths) {
        const auto total = [&] {
            int n = 0;
            for (const auto& p : paths) n += callsOf(p);
            return n;
        };
        int before = total();
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const int now = total();
            if (now == before) return true;
            before = now;
        }
        return false;
    }
    // Lets every stuck call return and waits (bounded) until they have.
    bool releaseAll() {
        std::unique_lock<std::mutex> lock(mutex);
        for (auto& [path, on] : stuck) on = false;
        changed.notify_all();
        return changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const auto& [path, n] : calls)
                if (returned[path] < n) return false;
            return true;
        });
    }
};

// Releases the stuck calls however the test ends, so no helper stays blocked
// on a fake that is gone.
struct ReleaseAtEnd {
    std::shared_ptr<FakeStatfs> fake;
    ~ReleaseAtEnd() { EXPECT_TRUE(fake->releaseAll()); }
};

// What a read answered for each path: "ok" or the error text.
std::vector<std::string> outcomes(const UsageReader::Usages& usages) {
    std::vector<std::string> out;
    for (const auto& u : usages) out.push_back(u ? "ok" : u.error().text);
    return out;
}

// A read of `paths` on another thread, given at most 10 s: a reader that
// waits longer fails the test, its stuck calls released so it returns.
std::optional<UsageReader::Usages> boundedRead(const BoundedUsage& usage, const std::vector<std::string>& paths,
                                               FakeStatfs& fake) {
    auto answer = std::async(std::launch::async, [&] { return usage(paths); });
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        fake.releaseAll();
        return std::nullopt;
    }
    return answer.get();
}

PathUsageReader readerOf(const std::shared_ptr<FakeStatfs>& fake) {
    return [fake](const std::string& p) { return fake->read(p); };
}

std::string mountsOf(const json::Value& snapshot) {
    std::string out;
    const json::Value* disks = snapshot.find("disks");
    if (!disks) return "<absent>";
    for (const auto& item : std::get<json::List>(disks->storage()).items)
        out += std::get<std::string>(item.find("mount")->storage()) + ";";
    return out;
}

// The lines of one call.
template <class F>
std::string linesOf(F f) {
    vesk::stat::testing::CollectedLines out;
    f(out.sink());
    return out.text;
}

// The fixture roots of a situation, df looked for in `searchPath`.
hoststats::HostPaths situation(const char* name, const std::string& searchPath = "") {
    hoststats::HostPaths p = hoststats::testing::fixturePaths(name);
    p.commandSearchPath = searchPath;
    return p;
}

}  // namespace

TEST(BoundedUsage, StuckMountPointIsLeftOutThenSkippedUntilItsCallReturns) {
    const hoststats::HostPaths mounts = situation("mounts-escaped");
    auto fake = std::make_shared<FakeStatfs>();
    const std::string stuck = "/srv/a\tb";
    fake->setStuck(stuck, true);
    UsageReader usage = BoundedUsage(readerOf(fake), kLimit);
    json::Value snapshot = json::Value::map();
    struct Step {
        const char* name;
        std::string wantLine;
        std::string wantMounts;
        int wantCalls;  // of the stuck path, after the step
    };
    const Step steps[] = {
        {"first snapshot waits out the limit", "获取分区 /srv/a\tb 使用情况失败: statfs timed out\n", "/;/media/usb disk;", 1},
        {"later snapshot skips it without a call",
         "获取分区 /srv/a\tb 使用情况失败: statfs timed out (an earlier call has not returned)\n",
         "/;/media/usb disk;", 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        snapshot = json::Value::map();
        EXPECT_EQ(linesOf([&](const LineSink& lines) { getAllPartitionsData(snapshot, mounts, usage, lines); }),
                  s.wantLine);
        EXPECT_EQ(mountsOf(snapshot), s.wantMounts);
        EXPECT_EQ(fake->callsOf(stuck), s.wantCalls);
    }
    // The stuck call returns: the next snapshot calls again and lists it.
    fake->setStuck(stuck, false);
    ASSERT_TRUE(fake->awaitReturned(stuck, 1));
    snapshot = json::Value::map();
    // Its call has returned, but the helper may still be clearing it: retry briefly.
    std::string line;
    for (int i = 0; i < 100; ++i) {
        snapshot = json::Value::map();
        line = linesOf([&](const LineSink& lines) { getAllPartitionsData(snapshot, mounts, usage, lines); });
        if (line.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(line, "");
    EXPECT_EQ(mountsOf(snapshot), "/;/media/usb disk;/srv/a\tb;");
    EXPECT_EQ(fake->callsOf(stuck), 2);
}

// A read of a path whose call is still running waits for that same call:
// at most one call is ever outstanding per mount point.
TEST(BoundedUsage, ConcurrentReadsShareTheOutstandingCall) {
    auto fake = std::make_shared<FakeStatfs>();
    fake->setStuck("/nfs", true);
    BoundedUsage usage(readerOf(fake), kLimit);
    Result<FsUsage> first = Error{""};
    std::thread t([&] { first = usage("/nfs"); });
    ASSERT_TRUE(fake->awaitCalls("/nfs", 1));
    auto second = usage("/nfs");
    t.join();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().text, kUsageTimedOut);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().text, kUsageTimedOut);
    EXPECT_EQ(fake->callsOf("/nfs"), 1);
    fake->setStuck("/nfs", false);
    ASSERT_TRUE(fake->awaitReturned("/nfs", 1));
}

// statfs of "/" that times out counts as a failed call: df stands in.
TEST(BoundedUsage, StuckRootFallsBackToDf) {
    auto fake = std::make_shared<FakeStatfs>();
    fake->setStuck("/", true);
    UsageReader usage = BoundedUsage(readerOf(fake), kLimit);
    json::Value snapshot = json::Value::map();
    EXPECT_EQ(linesOf([&](const LineSink& lines) {
                  getDiskData(snapshot, situation("no-such-host", kFixtures + "/bin-df-figures"), usage, lines);
              }),
              "使用disk.Usage获取硬盘信息失败: statfs timed out，尝试备用方法\n已使用备用方法获取硬盘信息\n");
    auto disk = json::encode(*snapshot.find("disk"));
    ASSERT_TRUE(disk.ok());
    EXPECT_EQ(disk.value(), "{\"free\":12288000,\"total\":30720000,\"used\":0}");
    fake->setStuck("/", false);
    ASSERT_TRUE(fake->awaitReturned("/", 1));
}

// The calls of one read go to one helper, one after another; when one of
// them is stuck, those behind it go to other helpers and are answered.
TEST(BoundedUsage, ListReadOneHelperAndTheCallsBehindAStuckOneGoOn) {
    auto fake = std::make_shared<FakeStatfs>();
    std::mutex mutex;
    std::map<std::string, std::thread::id> threadOf;
    BoundedUsage usage(
        [fake, &mutex, &threadOf](const std::string& p) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                threadOf[p] = std::this_thread::get_id();
            }
            return fake->read(p);
        },
        kLimit);

    auto all = usage(std::vector<std::string>{"/a", "/b", "/c"});
    ASSERT_EQ(all.size(), 3u);
    for (const auto& u : all) EXPECT_TRUE(u.ok());
    EXPECT_EQ(threadOf["/a"], threadOf["/b"]);
    EXPECT_EQ(threadOf["/a"], threadOf["/c"]);

    fake->setStuck("/nfs", true);
    auto mixed = usage(std::vector<std::string>{"/d", "/nfs", "/e", "/f"});
    ASSERT_EQ(mixed.size(), 4u);
    EXPECT_TRUE(mixed[0].ok());
    ASSERT_FALSE(mixed[1].ok());
    EXPECT_EQ(mixed[1].error().text, kUsageTimedOut);
    EXPECT_TRUE(mixed[2].ok());
    EXPECT_TRUE(mixed[3].ok());
    EXPECT_EQ(fake->callsOf("/e"), 1);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_NE(threadOf["/e"], threadOf["/nfs"]);
        EXPECT_NE(threadOf["/f"], threadOf["/nfs"]);
    }
    fake->setStuck("/nfs", false);
    ASSERT_TRUE(fake->awaitReturned("/nfs", 1));
}

// The limit counts from the start of a read for all its calls together:
// the stuck mount points are waited for at the same time, so twelve of them
// cost one limit, not twelve one after another, and a later read skips them
// without a call.
TEST(BoundedUsage, StuckMountPointsShareOneDeadline) {
    constexpr int kStuck = 12;
    // Room for slow thread starts (a sanitizer's, or an emulator's on a
    // busy machine): a helper is added every twentieth of the limit, and
    // all twelve must have begun their calls within it.
    const auto limit = std::chrono::milliseconds(1000);
    auto fake = std::make_shared<FakeStatfs>();
    ReleaseAtEnd release{fake};
    std::vector<std::string> paths, stuck, wantFirst, wantLater;
    for (int i = 0; i < kStuck; ++i) {
        stuck.push_back("/nfs" + std::to_string(i));
        fake->setStuck(stuck.back(), true);
        paths.push_back(stuck.back());
        wantFirst.emplace_back(kUsageTimedOut);
        wantLater.emplace_back(kUsageStillStuck);
        paths.push_back("/local" + std::to_string(i));
        wantFirst.emplace_back("ok");
        wantLater.emplace_back("ok");
    }
    BoundedUsage usage(readerOf(fake), limit);
    struct Read {
        const char* name;
        std::vector<std::string> want;
    };
    const Read reads[] = {
        {"first read: every stuck one times out", wantFirst},
        {"later read: every stuck one is skipped", wantLater},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        const auto started = std::chrono::steady_clock::now();
        auto got = boundedRead(usage, paths, *fake);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(got) << "the read did not end within 10 s";
        EXPECT_EQ(outcomes(*got), r.want);
        // Generous on purpose: waiting out the limit per stuck mount point,
        // one after another, takes twice this.
        EXPECT_LT(took, kStuck * limit / 2);
        for (const std::string& p : stuck) EXPECT_EQ(fake->callsOf(p), 1) << p;
    }
}

// More stuck mount points than the helpers can begin within the limit: the
// helpers are bounded (not one per mount point at once), the calls no
// helper has begun by the deadline time out and are dropped, not left
// queued behind the stuck ones, so the next read asks for those again and
// skips only the ones whose call has not returned.
TEST(BoundedUsage, CallsNotBegunByTheDeadlineAreDroppedAndAskedForAgain) {
    constexpr int kStuck = 200;
    const auto limit = std::chrono::milliseconds(100);
    auto fake = std::make_shared<FakeStatfs>();
    ReleaseAtEnd release{fake};
    std::vector<std::string> paths;
    for (int i = 0; i < kStuck; ++i) {
        paths.push_back("/nfs" + std::to_string(i));
        fake->setStuck(paths.back(), true);
    }
    BoundedUsage usage(readerOf(fake), limit);

    auto first = boundedRead(usage, paths, *fake);
    ASSERT_TRUE(first) << "the read did not end within 10 s";
    EXPECT_EQ(outcomes(*first), std::vector<std::string>(kStuck, std::string(kUsageTimedOut)));
    // A helper that began a call just before the deadline may reach the
    // fake a moment after the read returned: the counts settle first.
    ASSERT_TRUE(fake->awaitSettled(paths)) << "calls still began 10 s after the read";
    std::vector<std::string> wantLater;
    std::map<std::string, int> callsAfterFirst;
    int begun = 0;
    for (const std::string& p : paths) {
        callsAfterFirst[p] = fake->callsOf(p);
        EXPECT_LE(callsAfterFirst[p], 1) << p;
        begun += callsAfterFirst[p];
        wantLater.emplace_back(callsAfterFirst[p] == 1 ? kUsageStillStuck : kUsageTimedOut);
    }
    EXPECT_GT(begun, 0);
    EXPECT_LT(begun, kStuck);

    auto later = boundedRead(usage, paths, *fake);
    ASSERT_TRUE(later) << "the read did not end within 10 s";
    EXPECT_EQ(outcomes(*later), wantLater);
    int askedAgain = 0;
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        if (callsAfterFirst[p] == 1) {
            EXPECT_EQ(fake->callsOf(p), 1);  // skipped, no new call
        } else {
            EXPECT_LE(fake->callsOf(p), 1);
            askedAgain += fake->callsOf(p);
        }
    }
    EXPECT_GT(askedAgain, 0);
}

// A read started before the snapshot's window: the calls run while the
// caller waits. When no call may wait (every mounted file system is held
// in memory), they run on the caller's thread; a path whose earlier call
// is stuck is still skipped, never called again on the caller's thread.
TEST(BoundedUsage, ReadsRunOnAHelperOrHereWhenNoCallMayWait) {
    auto fake = std::make_shared<FakeStatfs>();
    ReleaseAtEnd release{fake};
    std::mutex mutex;
    std::map<std::string, std::thread::id> threadOf;
    BoundedUsage usage(
        [fake, &mutex, &threadOf](const std::string& p) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                threadOf[p] = std::this_thread::get_id();
            }
            return fake->read(p);
        },
        kLimit);

    EXPECT_EQ(outcomes(usage({"/a", "/b"}, /*mayWait=*/true)), (std::vector<std::string>{"ok", "ok"}));
    EXPECT_NE(threadOf["/a"], std::this_thread::get_id());

    fake->setStuck("/nfs", true);
    ASSERT_FALSE(usage(std::string("/nfs")).ok());

    EXPECT_EQ(outcomes(usage({"/c", "/nfs", "/d"}, /*mayWait=*/false)),
              (std::vector<std::string>{"ok", std::string(kUsageStillStuck), "ok"}));
    EXPECT_EQ(threadOf["/c"], std::this_thread::get_id());
    EXPECT_EQ(threadOf["/d"], std::this_thread::get_id());
    EXPECT_EQ(fake->callsOf("/nfs"), 1);  // the stuck path is never called again here
}
