/*
 * Checks which virtualization system and role are derived from a host's files, first without and
 * then with the process-wide cache. The uncached tests build a small tree per row or use fixture
 * trees, and apply the checks from scratch. The cached tests rely on state shared by the whole
 * process, so they run in a fixture class for a fresh cache, and the threaded one also resets it
 * before each round.
 */
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "host_fixture_tree.h"
#include "hoststats/virtualization.h"

using namespace vesk::hoststats;
using namespace vesk::hoststats::testing;

TEST(VirtualizationChecks, AppliedInOrderLaterOnesOverride) {
    struct Row {
        const char* name;
        Files files;
        bool lxcVersionExists;
        Virtualization want;
    };
    // Checks run in a fixed order, whatever the order of lines in a file: kvm wins although
    // vboxdrv is listed first. A later check may replace the pair or just half of it. With
    // control_d the xen check gives xen and host, then virtio changes the role alone, which leaves
    // xen and guest; the vserver check changes the system alone. The environ content is built with
    // its length, 24, because its entries end in NUL bytes and a plain literal would be cut at the
    // first.
    const Row rows[] = {
        {"nothing applies", {}, false, {"", ""}},
        {"xen guest", {{"proc/xen/capabilities", ""}}, false, {"xen", "guest"}},
        {"xen control domain", {{"proc/xen/capabilities", "control_d\n"}}, false, {"xen", "host"}},
        {"xen control_d without its newline", {{"proc/xen/capabilities", "control_d"}}, false, {"xen", "guest"}},
        {"kvm module before vbox", {{"proc/modules", "vboxdrv 1 0\nkvm_intel 2 0\n"}}, false, {"kvm", "host"}},
        {"vbox host", {{"proc/modules", "vboxguest 1\nvboxdrv 1\n"}}, false, {"vbox", "host"}},
        {"vbox guest", {{"proc/modules", "vboxguest 1\n"}}, false, {"vbox", "guest"}},
        {"vmware guest", {{"proc/modules", "vmware_balloon 1\n"}}, false, {"vmware", "guest"}},
        {"qemu cpu overrides kvm host",
         {{"proc/modules", "kvm 1\n"}, {"proc/cpuinfo", "model name\t: QEMU Virtual CPU version 2.5+\n"}},
         false,
         {"kvm", "guest"}},
        {"32-bit kvm cpu", {{"proc/cpuinfo", "model name\t: Common 32-bit KVM processor\n"}}, false, {"kvm", "guest"}},
        {"virtio keeps the xen system",
         {{"proc/xen/capabilities", "control_d\n"}, {"proc/bus/pci/devices", "00\tvirtio-pci\n"}},
         false,
         {"xen", "guest"}},
        {"openvz host before guest", {{"proc/bc/0/x", ""}, {"proc/vz/x", ""}}, false, {"openvz", "host"}},
        {"openvz guest", {{"proc/vz/x", ""}}, false, {"openvz", "guest"}},
        {"vserver keeps the role", {{"proc/vz/x", ""}, {"proc/self/status", "VxID:\t40\n"}}, false,
         {"linux-vserver", "guest"}},
        {"vserver s_context", {{"proc/self/status", "s_context: 3\n"}}, false, {"linux-vserver", ""}},
        {"lxc from init's environment", {{"proc/1/environ", std::string("PATH=/bin\0container=lxc\0", 24)}}, false,
         {"lxc", "guest"}},
        {"lxc cgroup before docker", {{"proc/self/cgroup", "1:/docker/x\n2:/lxc/y\n"}}, false, {"lxc", "guest"}},
        {"docker cgroup", {{"proc/self/cgroup", "1:/docker/x\n"}}, false, {"docker", "guest"}},
        {"rkt cgroup", {{"proc/self/cgroup", "1:/machine.slice/machine-rkt\\x2dabc\n"}}, false, {"rkt", "guest"}},
        {"lxc host needs a readable cgroup", {{"proc/self/cgroup", "0::/\n"}}, true, {"lxc", "host"}},
        {"no cgroup, no lxc host", {}, true, {"", ""}},
        {"coreos overrides docker", {{"proc/self/cgroup", "1:/docker/x\n"}, {"etc/os-release", "ID=\"coreos\"\n"}},
         false,
         {"rkt", "host"}},
        {"other os-release id", {{"etc/os-release", "ID=CoreOS\n"}}, false, {"", ""}},
        {"garbage files", {{"proc/modules", "\xff\x00\n"}, {"proc/self/cgroup", ""}, {"proc/cpuinfo", "\n\n"}}, false,
         {"", ""}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The tree belongs to one row and lives until its check is done, so files of an earlier
        // row cannot trigger a later one.
        TempTree tree(r.files);
        HostPaths p = tree.paths();
        // The lxc-version path is a field of its own in HostPaths, so it has to be pointed at the
        // file just written into the tree. By itself the file decides nothing: the row without a
        // cgroup file still expects an empty pair.
        if (r.lxcVersionExists) {
            tree.write("usr/bin/lxc-version", "");
            p.lxcVersion = tree.path("usr/bin/lxc-version");
        }
        // The uncached call matters here: the cached one would answer later rows with the pair of
        // the first.
        EXPECT_EQ(detectVirtualizationUncached(p), r.want);
    }
}

TEST(VirtualizationChecks, FixtureSituations) {
    struct Row {
        const char* situation;
        Virtualization want;
    };
    const Row rows[] = {
        {"docker-guest", {"docker", "guest"}},
        {"virtio-guest", {"", "guest"}},
        {"xen-host", {"xen", "host"}},
        {"coreos-rkt", {"rkt", "host"}},
        {"plain-host", {"", ""}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.situation);
        EXPECT_EQ(detectVirtualizationUncached(fixturePaths(r.situation)), r.want);
    }
}

using VirtualizationCache = FreshVirtualizationCache;

TEST_F(VirtualizationCache, FirstDetectionHoldsForTheProcess) {
    TempTree tree(Files{{"proc/self/cgroup", "1:/docker/x\n"}});
    // Fills the cache. The rest of the test means nothing unless this pair was stored, hence the
    // assertion that stops it.
    ASSERT_EQ(detectVirtualization(tree.paths()), (Virtualization{"docker", "guest"}));

    // Removes the docker mark and adds that of a xen control domain, so a new detection would give
    // xen and host.
    tree.write("proc/self/cgroup", "0::/\n");
    tree.write("proc/xen/capabilities", "control_d\n");
    EXPECT_EQ(detectVirtualization(tree.paths()), (Virtualization{"docker", "guest"}));
    // The stored pair is not tied to the paths it was detected from: even another host tree gets
    // docker and guest until the cache is reset.
    EXPECT_EQ(detectVirtualization(fixturePaths("xen-host")), (Virtualization{"docker", "guest"}));
    // The files did change: only the stored pair hides it.
    EXPECT_EQ(detectVirtualizationUncached(tree.paths()), (Virtualization{"xen", "host"}));
}

// Several requests making the first detection at the same moment: run
// under ThreadSanitizer (scripts/sanitize.sh) this shows whether the
// once-only fill of the process-wide pair races with its readers.
TEST_F(VirtualizationCache, SimultaneousFirstCallsAllSeeOnePair) {
    const HostPaths paths = fixturePaths("docker-guest");
    constexpr int kThreads = 8;
    // A race depends on how the threads happen to interleave, so the first detection is repeated
    // to give it more chances to show.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        detail::resetVirtualizationCache();  // each round's calls are the first
        // Holds the threads back until eight have arrived, so that their first calls overlap
        // instead of following the order in which the threads were started.
        std::latch start(kThreads);
        // Sized before the threads start: each writes its own element, so the vector never
        // reallocates under them and needs no lock.
        std::vector<Virtualization> seen(kThreads);
        std::vector<std::thread> threads;
        // The index is captured by value, because the loop goes on changing its variable while the
        // threads run; the rest is captured by reference and must outlive them.
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                seen[i] = detectVirtualization(paths);
                // A second call reads the stored pair under the shared lock.
                if (detectVirtualization(paths) != seen[i]) seen[i] = {"changed", "changed"};
            });
        // Joining comes before the results are read and before the latch, the vector and the
        // threads go out of scope; destroying a thread that is still joinable would end the
        // process.
        for (auto& t : threads) t.join();
        // A thread whose second call differed has put "changed" in its slot, so this comparison
        // covers both calls and the reporting stays on the main thread.
        for (const auto& s : seen) EXPECT_EQ(s, (Virtualization{"docker", "guest"}));
        // Stored: a different tree now gets the same pair.
        EXPECT_EQ(detectVirtualization(fixturePaths("xen-host")), (Virtualization{"docker", "guest"}));
    }
}
