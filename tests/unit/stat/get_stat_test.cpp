// The whole snapshot on fixture trees, without a clock: the first readings
// from e2e-host, everything after the window from e2e-host with the counters
// of e2e-host-after, and a wait that returns at once.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "../hoststats/host_fixture_tree.h"
#include "collected_lines.h"
#include "stat/get_stat.h"

using namespace vesk;
using namespace vesk::stat;
using hoststats::FsUsage;
using hoststats::HostPaths;
using hoststats::testing::fixturePaths;
using hoststats::testing::TempTree;
using vesk::stat::testing::CollectedLines;

namespace {

// The statfs figures of the fixture's mount points: "/" answers, the disk
// that is not mounted does not.
Result<FsUsage> fixtureUsage(const std::string& path) {
    if (path == "/") return FsUsage{30720000, 12288000, 16384000, 57.5};
    return Error{"no such file or directory"};
}

// The answer of the status endpoints, byte for byte. Figures of the real
// sysinfo and uname calls are masked, not dropped: {U} an unsigned integer,
// {F} a JSON number, {S} a JSON string.
const std::string kGolden =
    "{\"data\":{"
    "\"cpu\":{\"multi\":0.5999999999999996,\"single\":[0.3999999999999986,0.8000000000000007]},"
    "\"disk\":{\"free\":12288000,\"total\":30720000,\"used\":16384000},"
    "\"disks\":[{\"device\":\"/dev/mmcblk0p2\",\"free\":12288000,\"fstype\":\"ext4\",\"mount\":\"/\","
    "\"percent\":57.5,\"total\":30720000,\"used\":16384000}],"
    "\"host\":{\"hostname\":{S},\"uptime\":{U},\"bootTime\":1700000000,\"procs\":3,\"os\":\"linux\","
    "\"platform\":\"ubuntu\",\"platformFamily\":\"debian\",\"platformVersion\":\"22.04\","
    "\"kernelVersion\":{S},\"kernelArch\":{S},\"virtualizationSystem\":\"\",\"virtualizationRole\":\"guest\","
    "\"hostid\":\"01234567-89ab-cdef-0123-456789ABCDEF\"},"
    "\"mem\":{\"swap\":{\"total\":{U},\"used\":{U},\"free\":{U},\"usedPercent\":{F},\"sin\":20480,\"sout\":0,"
    "\"pgin\":4096,\"pgout\":8192,\"pgfault\":40960,\"pgmajfault\":12288},"
    "\"virtual\":{\"total\":1024000,\"available\":665600,\"used\":256000,\"usedPercent\":25,\"free\":409600,"
    "\"active\":0,\"inactive\":0,\"wired\":0,\"laundry\":0,\"buffers\":102400,\"cached\":256000,\"writeback\":0,"
    "\"dirty\":0,\"writebacktmp\":0,\"shared\":0,\"slab\":0,\"sreclaimable\":51200,\"sunreclaim\":0,"
    "\"pagetables\":0,\"swapcached\":0,\"commitlimit\":0,\"committedas\":0,\"hightotal\":0,\"highfree\":0,"
    "\"lowtotal\":0,\"lowfree\":0,\"swaptotal\":0,\"swapfree\":0,\"mapped\":0,\"vmalloctotal\":0,"
    "\"vmallocused\":0,\"vmallocchunk\":0,\"hugepagestotal\":16,\"hugepagesfree\":0,\"hugepagesize\":2097152}},"
    "\"net\":{\"delta\":{\"in\":2008,\"out\":1000},\"devices\":{"
    "\"eth0\":{\"delta\":{\"in\":2000,\"out\":1000},\"total\":{\"in\":1001000,\"out\":500500}},"
    "\"lo\":{\"delta\":{\"in\":4000,\"out\":4000},\"total\":{\"in\":7000,\"out\":7000}},"
    "\"wlan0\":{\"delta\":{\"in\":8,\"out\":0},\"total\":{\"in\":4,\"out\":100}}},"
    "\"total\":{\"in\":1001004,\"out\":500600}},"
    "\"walled\":false},\"success\":true}";

// `text` with the figures at the template's masks replaced by the masks, so
// a text that differs from the template only there comes out equal to it.
std::string maskedLike(const std::string& masks, const std::string& text) {
    auto number = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.' || c == 'e'; };
    std::string out;
    std::size_t i = 0;
    for (std::size_t t = 0; t < masks.size() && i < text.size();) {
        const std::string_view mask = std::string_view(masks).substr(t, 3);
        std::size_t end = i;
        if (mask == "{U}") {
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        } else if (mask == "{F}") {
            while (end < text.size() && number(text[end])) ++end;
        } else if (mask == "{S}" && text[i] == '"') {
            for (end = i + 1; end < text.size() && text[end] != '"'; ++end)
                if (text[end] == '\\') ++end;
            ++end;
        }
        if (end > i) {
            out += mask;
            t += 3;
            i = end;
        } else {
            out += text[i++];
            ++t;
        }
    }
    return out + text.substr(i);
}

std::string answer(const json::Value& snapshot) {
    json::Value envelope = json::Value::map();
    envelope.set("data", snapshot);
    envelope.set("success", true);
    auto text = json::encode(envelope);
    return text ? text.value() : "<" + text.error().text + ">";
}

// e2e-host's files with the counters of its second readings.
struct SecondReadings {
    TempTree tree;
    SecondReadings() {
        tree.layOver("e2e-host");
        tree.layOver("e2e-host-after");
    }
    HostPaths paths() const {
        HostPaths p = tree.paths();
        p.commandSearchPath = "";
        return p;
    }
};

// Each test detects the virtualization pair of its own trees.
using Snapshot = hoststats::testing::FreshVirtualizationCache;

}  // namespace

TEST_F(Snapshot, WholeOnFixtureTrees) {
    SecondReadings after;
    CollectedLines lines;
    int waits = 0;
    auto got = GetStat({fixturePaths("e2e-host"), after.paths(), [&] { ++waits; }, fixtureUsage, lines.sink()});
    ASSERT_TRUE(got.ok()) << got.error().text;
    const std::string body = answer(got.value());
    EXPECT_EQ(maskedLike(kGolden, body), kGolden) << body;
    EXPECT_EQ(waits, 1);
    // The unmountable partition is left out with its line.
    EXPECT_EQ(lines.text, "获取分区 /mnt/no such disk 使用情况失败: no such file or directory\n");
}

// The mount table and the statfs calls come after the window: a long
// mount table must not stretch the interval the rates are measured over.
TEST_F(Snapshot, DiskStepsComeAfterTheWindow) {
    struct Events {
        std::vector<std::string> order;
    } events;
    struct Reader {
        Events* events;
        UsageReader::Usages operator()(const std::vector<std::string>& paths, bool) const {
            events->order.push_back("statfs");
            UsageReader::Usages out;
            for (const auto& p : paths) out.push_back(fixtureUsage(p));
            return out;
        }
    };
    SecondReadings after;
    CollectedLines lines;
    auto got = GetStat({fixturePaths("e2e-host"), after.paths(), [&] { events.order.push_back("window"); },
                        Reader{&events}, lines.sink()});
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(events.order, (std::vector<std::string>{"window", "statfs"}));
    const std::string body = answer(got.value());
    EXPECT_EQ(maskedLike(kGolden, body), kGolden) << body;
}

TEST_F(Snapshot, ErrorsOfTheStepsInTheirOrder) {
    struct Row {
        const char* name;
        const char* firstReadings;                   // a fixture situation
        hoststats::testing::Files secondChanges;     // written over the second readings
        std::vector<std::string> secondRemoved;
        std::string wantError;
        int wantWaits;
    };
    const Row rows[] = {
        // The first interface reading fails: the window is abandoned.
        {"no interface file", "missing-net-dev", {}, {},
         "open " + fixturePaths("missing-net-dev").proc + "/net/dev: no such file or directory", 0},
        {"second interface reading", "e2e-host", {}, {"proc/net/dev"}, "open <after>/proc/net/dev: no such file or directory", 1},
        // Memory comes before the processor and interface figures: its error
        // wins even over readings that would not pair.
        {"meminfo value", "e2e-host", {{"proc/meminfo", "MemTotal: 1000 kB\nMemFree: 12x kB\n"}}, {},
         "strconv.ParseUint: parsing \"12x\": invalid syntax", 1},
        {"no btime", "e2e-host", {{"proc/stat", "cpu  350 0 160 1590 0 0 0 0 0 0\ncpu0 110 0 110 830 0 0 0 0 0 0\n"
                                                "cpu1 240 0 50 760 0 0 0 0 0 0\n"}},
         {}, "could not find btime", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SecondReadings after;
        for (const auto& [rel, content] : r.secondChanges) after.tree.write(rel, content);
        for (const auto& rel : r.secondRemoved) after.tree.remove(rel);
        CollectedLines lines;
        int waits = 0;
        auto got = GetStat({fixturePaths(r.firstReadings), after.paths(), [&] { ++waits; }, fixtureUsage, lines.sink()});
        ASSERT_FALSE(got.ok());
        std::string error = got.error().text;
        if (auto at = error.find(after.tree.root()); at != std::string::npos) error.replace(at, after.tree.root().size(), "<after>");
        EXPECT_EQ(error, r.wantError);
        EXPECT_EQ(waits, r.wantWaits);
        EXPECT_EQ(lines.text, "") << "the disk steps did not run";
    }
}

TEST_F(Snapshot, DisksAbsentWhenTheMountTableCannotBeRead) {
    SecondReadings after;
    after.tree.remove("proc/1/mountinfo");
    CollectedLines lines;
    auto got = GetStat({fixturePaths("e2e-host"), after.paths(), [] {}, fixtureUsage, lines.sink()});
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(got.value().find("disks"), nullptr);
    EXPECT_NE(got.value().find("disk"), nullptr);
    EXPECT_EQ(lines.text, "获取分区信息失败: open " + after.tree.path("proc/1/mounts") + ": no such file or directory\n");
}
