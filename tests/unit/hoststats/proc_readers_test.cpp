// The readers on fixture trees, through the proc root of their host paths.
#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

#include "host_fixture_tree.h"
#include "hoststats/meminfo.h"
#include "hoststats/net_dev.h"
#include "hoststats/proc_stat.h"
#include "hoststats/sysinfo_swap.h"

using namespace vesk;
using namespace vesk::hoststats;

namespace {

// Both roots are kept without a trailing slash, so that the tests can append slashes themselves
// and still build exact error texts from the plain form.
const std::string kRouter = std::string(VESK_FIXTURES) + "/router-old-kernel/proc";
const std::string kNoNetDev = std::string(VESK_FIXTURES) + "/missing-net-dev/proc";

// Starts from a situation that has no fixture tree and replaces the proc root alone, so a reader
// that strayed to another root would find nothing there to use.
HostPaths procAt(const std::string& root) {
    HostPaths p = hoststats::testing::fixturePaths("no-such-situation");
    p.proc = root;
    return p;
}

}  // namespace

TEST(ProcReaders, RouterWithOldKernel) {
    // A host root may be configured with trailing slashes; none, one and two have to give the same
    // figures.
    for (const std::string& root : {kRouter, kRouter + "/", kRouter + "//"}) {
        SCOPED_TRACE(root);
        const HostPaths host = procAt(root);

        // Eight-field processor lines: steal 0; "intr" ends the list.
        const std::vector<CpuTimes> cpus = {
            {"cpu0", 11.32, 0.34, 14.41, 113117.18, 36.75, 1.27, 4.38, 0, 0, 0},
            {"cpu1", 11.23, 0, 8.49, 113138.45, 26.14, 0, 0.18, 0, 0, 0},
        };
        // Exact comparison of doubles works here: a whole tick count divided by 100, such as 1132
        // / 100, rounds to the same double as the literal 11.32.
        EXPECT_EQ(readCpuTimes(host), cpus);

        // The last line has no newline and is ignored.
        auto net = readNetDev(host);
        ASSERT_TRUE(net.ok()) << net.error().text;
        const std::vector<NetDevLine> want = {
            {"lo", 1234, 12, 0, 0, 0, 1234, 12, 0, 0, 0},
            {"eth0", 4294967295, 3000000, 1, 2, 3, 123456789, 200000, 4, 5, 6},
            {"br-lan", 999999, 7000, 0, 0, 0, 888888, 6000, 0, 0, 0},
        };
        EXPECT_EQ(net.value(), want);

        auto mem = readVirtualMemory(host);
        ASSERT_TRUE(mem.ok()) << mem.error().text;
        // The file counts in KiB and the result in bytes: 61628 * 1024 = 63107072.
        EXPECT_EQ(mem.value().total, 61628u * 1024);
        EXPECT_EQ(mem.value().cached, (18024u + 1880) * 1024);
        EXPECT_EQ(mem.value().used, 30818304u);
        EXPECT_EQ(mem.value().dirty, 4096u);
        // The estimate turns watermark pages into bytes with the running machine's page size, 177
        // * 4096 = 724992 here, so the literal holds on 4 KiB pages alone.
        if (::sysconf(_SC_PAGESIZE) == 4096) {
            // No MemAvailable: estimated from the zone low watermarks (177 pages).
            EXPECT_EQ(mem.value().available, 29569024u);
        }

        auto swap = readSwapMemory(host);
        ASSERT_TRUE(swap.ok()) << swap.error().text;
        // These counters are multiplied by a fixed 4096, not by the machine's page size, which is
        // why they need no such guard.
        EXPECT_EQ(swap.value().pgIn, 123u * 4096);
        EXPECT_EQ(swap.value().pgOut, 456u * 4096);
        EXPECT_EQ(swap.value().pgFault, 7890u * 4096);
        EXPECT_EQ(swap.value().pgMajFault, 12u * 4096);
        // The swap sizes come from sysinfo, not from the fixture tree, so the relation between
        // them is checked and no literal figure.
        EXPECT_EQ(swap.value().used, swap.value().total - swap.value().free);
    }
}

TEST(ProcReaders, MissingFiles) {
    const HostPaths host = procAt(kNoNetDev + "/");

    auto net = readNetDev(host);
    ASSERT_FALSE(net.ok());
    // The root was passed with a trailing slash, yet the path in the message has a single one
    // before net/dev.
    EXPECT_EQ(net.error().text, "open " + kNoNetDev + "/net/dev: no such file or directory");

    // The same tree does have a stat file with one processor: a missing net/dev affects its own
    // reader alone.
    EXPECT_EQ(readCpuTimes(host).size(), 1u);

    // No meminfo: every figure 0 and a percentage of 0/0; no failure.
    auto mem = readVirtualMemory(host);
    ASSERT_TRUE(mem.ok());
    EXPECT_EQ(mem.value().total, 0u);
    EXPECT_EQ(mem.value().available, 0u);
    // NaN compares unequal even to itself, so an equality check could not express this.
    EXPECT_TRUE(std::isnan(mem.value().usedPercent));

    // No vmstat: the counters stay 0.
    auto swap = readSwapMemory(host);
    ASSERT_TRUE(swap.ok());
    EXPECT_EQ(swap.value().sin + swap.value().sout + swap.value().pgIn + swap.value().pgOut +
                  swap.value().pgFault + swap.value().pgMajFault,
              0u);
}

TEST(ProcReaders, NoStatFileGivesNoProcessors) {
    // The root lies one level above the proc directory, so no stat file is found. readCpuTimes has
    // no error result; an empty list is how that shows.
    const HostPaths host = procAt(std::string(VESK_FIXTURES) + "/missing-net-dev");
    EXPECT_TRUE(readCpuTimes(host).empty());
}
