/*
 * Tests the pieces of the host information one by one, then the reader that puts them together.
 * Boot time, host ID, host name and process count are checked on literal lines, fixture trees or
 * temporary trees. The combined tests read whole fixture situations, where the virtualization pair
 * decides which file the boot time comes from. That pair is stored between calls, so those tests
 * start from a cleared store and the order of calls inside them matters. Results that depend on
 * the clock are checked against readings taken before and after the call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sys/utsname.h>

#include "host_fixture_tree.h"
#include "hoststats/boot_time.h"
#include "hoststats/host_id.h"
#include "hoststats/host_info.h"
#include "hoststats/host_name.h"
#include "hoststats/proc_count.h"
#include "hoststats/virtualization.h"

using namespace vesk::hoststats;
using namespace vesk::hoststats::testing;
using TextLines = std::vector<std::string>;

namespace {

// Only one of the last two fields counts in a row: value when ok is true, error when it is false.
// The other is filled with 0 or an empty string and not compared.
struct Want {
    bool ok;
    std::uint64_t value;
    std::string error;
};

// A failed ASSERT returns from this helper only, so value() or error() is not reached on the wrong
// kind of result, while the calling loop still goes on to its next row.
void expectResult(const vesk::Result<std::uint64_t>& got, const Want& want) {
    ASSERT_EQ(got.ok(), want.ok) << (got.ok() ? "" : got.error().text);
    if (want.ok) EXPECT_EQ(got.value(), want.value);
    else EXPECT_EQ(got.error().text, want.error);
}

// Whole seconds since the epoch with the fraction cut off. Tests call it on both sides of a
// reading, because the second may change in between.
std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TEST(BootTimeFromStat, FirstBtimeLine) {
    struct Row {
        const char* name;
        TextLines in;
        Want want;
    };
    // The number is read as signed 64-bit and then stored unsigned: -1 becomes UINT64_MAX, while
    // 9223372036854775808, one above the signed maximum, is out of range. The first line with the
    // prefix settles the outcome even if it is malformed and a good one follows.
    const Row rows[] = {
        {"btime", {"cpu 1 2", "btime 1700000000", "btime 5"}, {true, 1700000000, ""}},
        {"negative taken as unsigned", {"btime -1"}, {true, UINT64_MAX, ""}},
        {"prefix is enough", {"btimes 17"}, {true, 17, ""}},
        {"none", {"cpu 1 2", "ctxt 3"}, {false, 0, "could not find btime"}},
        {"no lines", {}, {false, 0, "could not find btime"}},
        {"one field", {"btime"}, {false, 0, "wrong btime format"}},
        {"three fields", {"btime 1 2"}, {false, 0, "wrong btime format"}},
        {"first btime decides", {"btime", "btime 5"}, {false, 0, "wrong btime format"}},
        {"not a number", {"btime 12x"}, {false, 0, "strconv.ParseInt: parsing \"12x\": invalid syntax"}},
        {"too big", {"btime 9223372036854775808"},
         {false, 0, "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        expectResult(parseBootTimeFromStat(r.in), r.want);
    }
}

TEST(BootTimeFromUptime, NowMinusWholeSeconds) {
    const std::int64_t now = 2000000000;
    struct Row {
        const char* name;
        TextLines in;
        Want want;
    };
    // The uptime is cut toward zero before it is subtracted: 1000.75 becomes 1000 and gives
    // 1999999000, and -5.9 becomes -5 and gives 2000000005, not 2000000006. Infinity, NaN and
    // 1e300 do parse as floating point, so they end in the format error and not in a parse error.
    const Row rows[] = {
        {"fraction cut off", {"1000.75 3000.50"}, {true, 1999999000, ""}},
        {"one field", {"5"}, {true, 1999999995, ""}},
        {"negative", {"-5.9 1"}, {true, 2000000005, ""}},
        {"two lines", {"1 2", "3 4"}, {false, 0, "wrong uptime format"}},
        {"no lines", {}, {false, 0, "wrong uptime format"}},
        {"blank line", {"  \t "}, {false, 0, "wrong uptime format"}},
        {"not a number", {"abc 1"}, {false, 0, "strconv.ParseFloat: parsing \"abc\": invalid syntax"}},
        {"infinite", {"inf 1"}, {false, 0, "wrong uptime format"}},
        {"nan", {"nan"}, {false, 0, "wrong uptime format"}},
        {"beyond 64 bits", {"1e300"}, {false, 0, "wrong uptime format"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        expectResult(parseBootTimeFromUptime(r.in, now), r.want);
    }
}

TEST(BootTime, OpenErrorNamesThePath) {
    // With no files to read, the path in the error shows which source was chosen: "stat" for the
    // empty pair, "uptime" for an lxc guest.
    HostPaths p = fixturePaths("no-such-situation");
    auto stat = readBootTime(p, {"", ""});
    ASSERT_FALSE(stat.ok());
    EXPECT_EQ(stat.error().text, "open " + p.proc + "/stat: no such file or directory");
    auto uptime = readBootTime(p, {"lxc", "guest"});
    ASSERT_FALSE(uptime.ok());
    EXPECT_EQ(uptime.error().text, "open " + p.proc + "/uptime: no such file or directory");
}

TEST(BootTime, OnlyLxcAndDockerGuestsUseUptime) {
    // docker-guest has "uptime" but no btime in "stat".
    HostPaths p = fixturePaths("docker-guest");
    struct Row {
        Virtualization virt;
        bool fromUptime;
    };
    // System and role must both match: lxc as host and rkt as guest still go to "stat". Since this
    // fixture has no btime there, the error proves that "uptime" was not used as a fallback.
    const Row rows[] = {
        {{"docker", "guest"}, true}, {{"lxc", "guest"}, true}, {{"lxc", "host"}, false},
        {{"rkt", "guest"}, false},   {{"", "guest"}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.virt.system + "/" + r.virt.role);
        // The code under test reads the clock somewhere between these two readings. The fixture's
        // uptime counts as 1000 whole seconds, so the boot time must lie from before − 1000 to
        // after − 1000, even if a second ticks over meanwhile.
        const std::int64_t before = nowSeconds();
        auto got = readBootTime(p, r.virt);
        const std::int64_t after = nowSeconds();
        if (r.fromUptime) {
            ASSERT_TRUE(got.ok()) << got.error().text;
            EXPECT_GE(got.value(), std::uint64_t(before - 1000));
            EXPECT_LE(got.value(), std::uint64_t(after - 1000));
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().text, "could not find btime");
        }
    }
}

TEST(HostId, MachineIdForm) {
    // 32 characters are split 8-4-4-4-12 with their letter case kept; 31 characters give an empty
    // string, which lets readHostId go on to its next source.
    EXPECT_EQ(machineIdAsUuid("0123456789ABCDEF0123456789abcdef"), "01234567-89AB-CDEF-0123-456789abcdef");
    EXPECT_EQ(machineIdAsUuid("0123456789abcdef0123456789abcde"), "");
    EXPECT_EQ(machineIdAsUuid(""), "");
}

TEST(HostId, FirstSourceThatGivesAValue) {
    const std::string uuid = "EC2A1B2C-3D4E-5F60-7182-93A4B5C6D7E8\n";
    const std::string machine = "0123456789ABCDEF0123456789abcdef\n";
    const std::string boot = "9F1E-Boot\n";
    struct Row {
        const char* name;
        Files files;
        std::string want;
    };
    // The order is product UUID, machine ID, boot ID, then an empty result. UUID and boot ID are
    // lower-cased but the machine ID is not, so the case of the result also tells which source
    // won. Only the length of the machine ID is checked: the one with a blank is 32 characters
    // long and is split with the blank left in.
    const Row rows[] = {
        {"product uuid lower-cased",
         {{"sys/class/dmi/id/product_uuid", uuid}, {"etc/machine-id", machine}},
         "ec2a1b2c-3d4e-5f60-7182-93a4b5c6d7e8"},
        {"empty uuid line falls through",
         {{"sys/class/dmi/id/product_uuid", "\n"}, {"etc/machine-id", machine}},
         "01234567-89AB-CDEF-0123-456789abcdef"},
        {"uuid without newline falls through",
         {{"sys/class/dmi/id/product_uuid", "EC2A"}, {"etc/machine-id", machine}},
         "01234567-89AB-CDEF-0123-456789abcdef"},
        {"short machine id, boot id lower-cased",
         {{"etc/machine-id", "0123\n"}, {"proc/sys/kernel/random/boot_id", boot}},
         "9f1e-boot"},
        {"machine id with a blank is cut as read",
         {{"etc/machine-id", "0123456789abcdef 123456789abcdef\n"}},
         "01234567-89ab-cdef- 123-456789abcdef"},
        {"nothing", {{"proc/sys/kernel/random/boot_id", "\n"}}, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new tree for each row keeps the files of one row from serving as a source in the next.
        TempTree tree(r.files);
        EXPECT_EQ(readHostId(tree.paths()), r.want);
    }
}

TEST(HostName, NodeNameOrTheKernelFile) {
    TempTree tree(Files{{"hostname", "from-file\n\n"}, {"plain", "router"}});
    const std::string file = tree.path("hostname");
    struct Row {
        const char* name;
        std::optional<std::string> node;
        std::string file;
        std::string want;
    };
    // 63 bytes is the longest node name taken as it is; at 64 the file is read instead. One line
    // feed at most is dropped from the file, so "from-file\n\n" keeps its second one.
    const Row rows[] = {
        {"usable node name", "box", file, "box"},
        {"63 bytes", std::string(63, 'a'), file, std::string(63, 'a')},
        {"64 bytes: file, one line feed dropped", std::string(64, 'a'), file, "from-file\n"},
        {"empty", "", file, "from-file\n"},
        {"uname failed", std::nullopt, file, "from-file\n"},
        {"file without line feed", std::nullopt, tree.path("plain"), "router"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto got = chooseHostname(r.node, r.file);
        ASSERT_TRUE(got.ok()) << got.error().text;
        EXPECT_EQ(got.value(), r.want);
    }
    auto missing = chooseHostname("", tree.path("absent"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text, "open " + tree.path("absent") + ": no such file or directory");
}

TEST(HostName, ReadsAtMost512Bytes) {
    // The file is longer than the limit and has no line feed: the first 512 of its 600 bytes are
    // the result, and the rest is cut without an error.
    TempTree tree(Files{{"hostname", std::string(600, 'h')}});
    auto got = chooseHostname(std::nullopt, tree.path("hostname"));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), std::string(512, 'h'));
}

TEST(ProcCount, OnlyNumericNames) {
    EXPECT_EQ(countProcesses(fixture("docker-guest/proc")).value(), 2u);  // 1, 42; not 4x2, self, net
    // 18446744073709551615 is the largest unsigned 64-bit value and counts; the next number
    // overflows and does not. A sign rules a name out but leading zeros do not, which leaves two.
    // The entry "007" is a plain file here, so the name alone decides, not whether it is a
    // directory.
    TempTree tree(Files{{"proc/18446744073709551615/x", ""}, {"proc/18446744073709551616/x", ""}, {"proc/+5", ""},
                   {"proc/007", ""}, {"proc/-1", ""}});
    EXPECT_EQ(countProcesses(tree.path("proc")).value(), 2u);
    auto missing = countProcesses(tree.path("nope"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text, "open " + tree.path("nope") + ": no such file or directory");
}

using ReadHostInfo = FreshVirtualizationCache;

TEST_F(ReadHostInfo, PlainHost) {
    auto got = readHostInfo(fixturePaths("plain-host"));
    ASSERT_TRUE(got.ok()) << got.error().text;
    const HostInfo& h = got.value();
    // Kernel release and architecture come from the running machine even when the roots point at a
    // fixture, so the expected values are asked from uname here. The host name too may be the
    // machine's own, hence only the check that it is not empty.
    struct utsname uts {};
    ASSERT_EQ(::uname(&uts), 0);
    EXPECT_EQ(h.os, "linux");
    EXPECT_FALSE(h.hostname.empty());
    EXPECT_EQ(h.kernelVersion, uts.release);
    EXPECT_EQ(h.kernelArch, uts.machine);
    // The boot time is fixed by the fixture's btime, but the uptime grows with the clock, so it
    // can only be checked for being above zero.
    EXPECT_EQ(h.bootTime, 1700000000u);
    EXPECT_GT(h.uptime, 0u);
    EXPECT_EQ(h.procs, 3u);
    EXPECT_EQ(h.platform, "alpine");
    EXPECT_EQ(h.platformFamily, "alpine");
    EXPECT_EQ(h.platformVersion, "3.18.4");
    EXPECT_EQ(h.virtualizationSystem, "");
    EXPECT_EQ(h.virtualizationRole, "");
    EXPECT_EQ(h.hostID, "ec2a1b2c-3d4e-5f60-7182-93a4b5c6d7e8");
}

TEST_F(ReadHostInfo, DockerGuestTakesBootTimeFromUptime) {
    const std::int64_t before = nowSeconds();
    auto got = readHostInfo(fixturePaths("docker-guest"));
    const std::int64_t after = nowSeconds();
    ASSERT_TRUE(got.ok()) << got.error().text;
    const HostInfo& h = got.value();
    EXPECT_EQ(h.virtualizationSystem, "docker");
    EXPECT_EQ(h.virtualizationRole, "guest");
    // The same bracket as for readBootTime: here the detected pair, not one passed in by the test,
    // must lead to "uptime".
    EXPECT_GE(h.bootTime, std::uint64_t(before - 1000));
    EXPECT_LE(h.bootTime, std::uint64_t(after - 1000));
    EXPECT_EQ(h.procs, 2u);
    EXPECT_EQ(h.platform, "ubuntu");
    EXPECT_EQ(h.platformVersion, "22.04");
    EXPECT_EQ(h.hostID, "01234567-89AB-CDEF-0123-456789abcdef");
}

// Once a docker guest, always: a later tree with a btime and no docker
// marker still has its boot time derived from "uptime".
TEST_F(ReadHostInfo, StoredDockerPairKeepsTheBootTimeWay) {
    // This call must come first, since it stores the docker pair that the second call reuses. The
    // fixture class clears the store only before and after a test, not between two calls.
    ASSERT_TRUE(readHostInfo(fixturePaths("docker-guest")).ok());
    TempTree tree(Files{{"proc/stat", "btime 5\n"}, {"proc/uptime", "100.5 1\n"}});
    const std::int64_t before = nowSeconds();
    auto got = readHostInfo(tree.paths());
    const std::int64_t after = nowSeconds();
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(got.value().virtualizationSystem, "docker");
    // 100.5 seconds of uptime count as 100. Had "stat" been read, the boot time would be 5, far
    // below this bound.
    EXPECT_GE(got.value().bootTime, std::uint64_t(before - 100));
    EXPECT_LE(got.value().bootTime, std::uint64_t(after - 100));
}

// And a plain host stays one: the docker tree's "stat" is read, and it has
// no btime.
TEST_F(ReadHostInfo, StoredPlainPairKeepsTheBootTimeWay) {
    // Storing the plain pair first is what makes the next call fail; in a fresh store the same
    // docker tree succeeds, as DockerGuestTakesBootTimeFromUptime shows.
    ASSERT_TRUE(readHostInfo(fixturePaths("plain-host")).ok());
    auto plain = readHostInfo(fixturePaths("docker-guest"));
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().text, "could not find btime");
}

TEST_F(ReadHostInfo, NoBtimeEndsIt) {
    // A missing btime fails the whole reading, so a caller gets no HostInfo with a boot time of 0.
    auto noBtime = readHostInfo(fixturePaths("no-btime"));
    ASSERT_FALSE(noBtime.ok());
    EXPECT_EQ(noBtime.error().text, "could not find btime");
}

// Boot time comes before the process count: both would fail here.
TEST_F(ReadHostInfo, FirstFailingStepEndsIt) {
    HostPaths missing = fixturePaths("no-such-situation");
    auto got = readHostInfo(missing);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text, "open " + missing.proc + "/stat: no such file or directory");
}
