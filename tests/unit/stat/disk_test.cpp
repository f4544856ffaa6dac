/*
 * Checks how disk usage reaches the snapshot: the "disk" member for the root file system, the
 * "disks" list for the partitions, and the step that fills both. Usage comes from a reader passed
 * in, which is either a fake that records what it was asked or the host's own. When the reader
 * fails for "/", stub df programs on the search path stand in, and zeros after that. Mount tables
 * come from fixture directories or temporary trees. Most tests also compare the lines written to
 * the sink, since a failure shows up there as well as in the snapshot.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "hoststats/fs_usage.h"
#include "stat/disk.h"

#include "../hoststats/host_fixture_tree.h"
#include "collected_lines.h"
#include "stat/bounded_usage.h"

using namespace vesk;
using namespace vesk::stat;
using hoststats::FsUsage;

namespace {

const std::string kFixtures = VESK_FIXTURES;

using hoststats::HostPaths;
using vesk::stat::testing::CollectedLines;

// Roots of a situation that does not exist; the search path as given.
HostPaths pathsWith(const std::string& proc, const std::string& searchPath = "") {
    // Roots other than proc stay under no-such-host, which is why the row "dev root without its
    // link" expects its readlink failure there. The empty default search path leaves no df to be
    // found.
    HostPaths p = hoststats::testing::fixturePaths("no-such-host");
    p.proc = proc;
    p.commandSearchPath = searchPath;
    return p;
}

// A null pointer means the member was never set. Giving it a text of its own keeps that apart from
// a member that holds an empty list, "[]".
std::string encoded(const json::Value* v) {
    if (v == nullptr) return "<absent>";
    auto text = json::encode(*v);
    return text.ok() ? text.value() : "<" + text.error().text + ">";
}

const std::string kMissingDf = "执行df命令失败: exec: \"df\": executable file not found in $PATH";

}  // namespace

TEST(ShouldSkipFilesystem, ExactlyTheTwelvePseudoTypes) {
    for (const char* t : {"devfs", "tmpfs", "devtmpfs", "none", "proc", "sysfs", "cgroup", "cgroup2",
                          "pstore", "debugfs", "securityfs", "autofs"}) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(shouldSkipFilesystem(t));
    }
    // Near misses: the match is on the whole name, with case and trailing space counting, so
    // "TMPFS", "tmpfs2" and "proc " are not skipped. An empty type is not skipped either.
    for (const char* t : {"ext4", "overlay", "mqueue", "TMPFS", "tmpfs2", "proc ", ""}) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(shouldSkipFilesystem(t));
    }
}

TEST(GetDiskInfoFromCommand, StubDfOnPath) {
    struct Row { const char* name; std::string path; std::string want; };
    // The want column holds JSON on success and the error text on failure. 12288000 is 12000 *
    // 1024 and 30720000 is 30000 * 1024, so the block counts have already become bytes, and the
    // dash gives a used figure of 0.
    const Row rows[] = {
        {"figures and a dash", kFixtures + "/bin-df-figures", "{\"free\":12288000,\"total\":30720000,\"used\":0}"},
        {"heading only", kFixtures + "/bin-df-heading", "df命令输出字段不足"},
        {"empty output", kFixtures + "/bin-df-empty", "df命令输出格式不正确"},
        {"exit status 1", kFixtures + "/bin-df-exit1", "执行df命令失败: exit status 1"},
        {"no df", "", kMissingDf},
        // The commands' 3 s limit and 1 MiB output limit hold for df too.
        {"hangs", kFixtures + "/bin-df-hangs", "执行df命令失败: signal: killed"},
        {"prints without end", kFixtures + "/bin-df-endless", "执行df命令失败: signal: killed"},
        // Exited 0, but a child holds its output: used once the limit ends the wait.
        {"exits leaving a child", kFixtures + "/bin-df-leaves-child",
         "{\"free\":12288000,\"total\":30720000,\"used\":0}"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The steady clock is not moved by changes to the system time, so the elapsed time below
        // stays meaningful.
        const auto started = std::chrono::steady_clock::now();
        auto got = getDiskInfoFromCommand("/", r.path);
        EXPECT_EQ(got.ok() ? encoded(&got.value()) : got.error().text, r.want);
        // Within the 3 s limit, never the 30 s the stubs would take; the
        // margin is for a busy machine, not a measurement.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

TEST(GetDiskData, UsageThenDfThenZeros) {
    const std::string failed = "使用disk.Usage获取硬盘信息失败: permission denied，尝试备用方法\n";
    struct Row {
        const char* name;
        Result<FsUsage> usage;
        std::string path;
        std::string wantDisk;
        std::string wantOut;
    };
    // FsUsage is filled in the order total, free, used, percent; the percentage does not appear in
    // "disk". The first row puts a df that fails on the path and expects no lines, so any use of
    // df after a successful reading would show. The other rows fail the reader and go on to df,
    // then to zeros.
    const Row rows[] = {
        // Reserved blocks: total is more than used + free.
        {"usage", FsUsage{1000, 300, 600, 66.0}, kFixtures + "/bin-df-exit1",
         "{\"free\":300,\"total\":1000,\"used\":600}", ""},
        {"df fallback", Error{"permission denied"}, kFixtures + "/bin-df-figures",
         "{\"free\":12288000,\"total\":30720000,\"used\":0}", failed + "已使用备用方法获取硬盘信息\n"},
        {"df fails too", Error{"permission denied"}, kFixtures + "/bin-df-empty",
         "{\"free\":0,\"total\":0,\"used\":0}", failed + "备用方法也失败: df命令输出格式不正确，使用默认值\n"},
        {"df missing", Error{"permission denied"}, "",
         "{\"free\":0,\"total\":0,\"used\":0}", failed + "备用方法也失败: " + kMissingDf + "，使用默认值\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> asked;
        json::Value snapshot = json::Value::map();
        CollectedLines out;
        getDiskData(snapshot, pathsWith(kFixtures + "/no-such-host/proc", r.path),
                    [&](const std::string& p) {
                        asked.push_back(p);
                        return r.usage;
                    },
                    out.sink());
        // The whole text is compared, so the order counts too: the reader's failure comes first,
        // then the outcome of df.
        EXPECT_EQ(out.text, r.wantOut);
        // The reader is asked once, for "/" alone; falling back to df does not ask it again.
        EXPECT_EQ(asked, std::vector<std::string>{"/"});
        EXPECT_EQ(encoded(snapshot.find("disk")), r.wantDisk);
    }
}

TEST(GetDiskData, RealRootFileSystem) {
    auto root = hoststats::readFsUsage("/");
    ASSERT_TRUE(root.ok()) << root.error().text;
    json::Value snapshot = json::Value::map();
    CollectedLines out;
    // Default paths and the host's own reader, so this runs against the real root file system. The
    // empty output checked next shows that the df fallback was not needed.
    getDiskData(snapshot, HostPaths{}, hostUsage(), out.sink());
    EXPECT_EQ(out.text, "");
    const json::Value* disk = snapshot.find("disk");
    ASSERT_NE(disk, nullptr);
    const json::Value* total = disk->find("total");
    ASSERT_NE(total, nullptr);
    // The total of a mounted file system does not change between two calls.
    EXPECT_EQ(std::get<std::uint64_t>(total->storage()), root.value().total);
}

TEST(GetAllPartitionsData, RealStatfsOnFixtureTables) {
    auto root = hoststats::readFsUsage("/");
    ASSERT_TRUE(root.ok()) << root.error().text;
    struct Row { const char* name; std::string proc; std::string wantDisks; std::string wantOut; };
    const std::string noTables = kFixtures + "/no-such-host/proc";
    // A table that cannot be read leaves "disks" unset, while a table without a usable entry sets
    // it to an empty list. A single mount point that fails only costs its own entry and one line.
    const Row rows[] = {
        // tmpfs at "/" excluded, mqueue at "/proc" has no size, the missing
        // mount point writes its line: only the ext4 "/" stays.
        {"mixed", kFixtures + "/partitions-mixed/proc", "/",
         "获取分区 /vesk-missing-mount 使用情况失败: no such file or directory\n"},
        {"nothing qualifies", kFixtures + "/partitions-none/proc", "[]", ""},
        {"no mount table", noTables, "<absent>",
         "获取分区信息失败: open " + noTables + "/1/mounts: no such file or directory\n"},
        {"dev root without its link", kFixtures + "/dev-root-unlinked/proc", "<absent>",
         "获取分区信息失败: readlink " + kFixtures +
             "/no-such-host/sys/dev/block/179:2: no such file or directory\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        json::Value snapshot = json::Value::map();
        CollectedLines out;
        getAllPartitionsData(snapshot, pathsWith(r.proc), hostUsage(), out.sink());
        EXPECT_EQ(out.text, r.wantOut);
        const json::Value* disks = snapshot.find("disks");
        // "/" in wantDisks is a marker, not JSON. That row carries live figures of the host, so
        // its item is checked member by member, and of the sizes only the total, since free and
        // used space can change between the two readings.
        if (r.wantDisks != "/") {
            EXPECT_EQ(encoded(disks), r.wantDisks);
            continue;
        }
        ASSERT_NE(disks, nullptr);
        const auto& items = std::get<json::List>(disks->storage()).items;
        // This has to stop the test when it fails, because the checks below index the first item.
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(encoded(items[0].find("device")), "\"/dev/sda2\"");
        EXPECT_EQ(encoded(items[0].find("mount")), "\"/\"");
        EXPECT_EQ(encoded(items[0].find("fstype")), "\"ext4\"");
        EXPECT_EQ(encoded(items[0].find("total")), std::to_string(root.value().total));
    }
}

TEST(GetAllPartitionsData, ItemsFromDecodedMountPoints) {
    // The usage each mount point reports; "/srv/a\tb" has more free file
    // nodes than nodes, so its used figures are 0.
    const std::map<std::string, FsUsage> usage = {
        {"/", {4096, 1024, 2048, 66.5}},
        {"/media/usb disk", {0, 0, 0, 0}},
        {"/srv/a\tb", {8192, 4096, 0, 0}},
    };
    std::vector<std::string> asked;
    json::Value snapshot = json::Value::map();
    CollectedLines out;
    getAllPartitionsData(snapshot, pathsWith(kFixtures + "/mounts-escaped/proc"),
                         [&](const std::string& p) -> Result<FsUsage> {
                             asked.push_back(p);
                             auto it = usage.find(p);
                             // A mount point whose escapes were decoded wrongly is not in the map
                             // and lands here; the failure line it causes then breaks the check
                             // for empty output.
                             if (it == usage.end()) return Error{"no such file or directory"};
                             return it->second;
                         },
                         out.sink());
    EXPECT_EQ(out.text, "");
    // "/media/usb disk" is asked about although it is missing from the list below: an entry is
    // dropped for its total of 0, which is known only after the reading.
    EXPECT_EQ(asked, (std::vector<std::string>{"/", "/media/usb disk", "/srv/a\tb"}));
    EXPECT_EQ(encoded(snapshot.find("disks")),
              "[{\"device\":\"/dev/sda2\",\"free\":1024,\"fstype\":\"ext4\",\"mount\":\"/\","
              "\"percent\":66.5,\"total\":4096,\"used\":2048},"
              "{\"device\":\"/dev/sdc1\",\"free\":4096,\"fstype\":\"ext4\",\"mount\":\"/srv/a\\tb\","
              "\"percent\":0,\"total\":8192,\"used\":0}]");
}

// Lines echo host data: each is cut to 4 KiB after a whole UTF-8
// character, so an 8 MiB mount table line is not copied out on every request.
TEST(GetAllPartitionsData, LinesCutAt4KiB) {
    // Walks the text one character at a time; a length of 0 from utf8Length marks bytes that form
    // no valid character, such as one cut in half.
    auto validUtf8 = [](const std::string& s) {
        for (std::size_t i = 0; i < s.size();) {
            char32_t cp;
            std::size_t n = utf8Length(s, i, cp);
            if (n == 0) return false;
            i += n;
        }
        return true;
    };
    std::string longMount;
    for (int i = 0; i < 3000; ++i) longMount += "\xC3\xA9";  // é: 6000 bytes
    struct Row {
        const char* name;
        std::string mountinfo;
        std::string wantStart;
    };
    // The two rows reach the limit by different ways: the first through an error that quotes the
    // table line, the second through a mount point of more than 6000 bytes whose usage reading
    // fails.
    const Row rows[] = {
        {"8 MiB invalid line", std::string(8 * 1024 * 1024, 'x') + "\n", "获取分区信息失败: found invalid mountinfo line"},
        {"long mount point", "20 1 8:2 / /" + longMount + " rw - ext4 /dev/sda2 rw\n", "获取分区 /\xC3\xA9"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        hoststats::testing::TempTree tree({{"proc/1/mountinfo", r.mountinfo}});
        json::Value snapshot = json::Value::map();
        CollectedLines out;
        getAllPartitionsData(snapshot, tree.paths(),
                             [](const std::string&) -> Result<FsUsage> { return Error{"denied"}; }, out.sink());
        const std::string& line = out.text;
        // With position 0, rfind can match only at the very start, so a result of 0 means that the
        // text begins with wantStart. A failure prints 80 bytes, not the whole line.
        EXPECT_EQ(line.rfind(r.wantStart, 0), 0u) << line.substr(0, 80);
        // The 4 extra bytes are the "..." and the line feed. The bound is not an exact size,
        // because leaving out a character that does not fit whole makes the line shorter.
        EXPECT_LE(line.size(), 4096u + 4);
        EXPECT_EQ(line.substr(line.size() - 4), "...\n");
        EXPECT_TRUE(validUtf8(line));
    }
}

// Both disk steps in one: the same members and lines as the two steps one
// after the other, with a single call to the usage reader.
TEST(GetDiskAndPartitionsData, SameAsBothStepsWithOneUsageCall) {
    // Gives the same answer for the same path each time, so the two runs can differ only through
    // the steps themselves. "/root-fails" is not a mount point but the name that rename below puts
    // in place of "/".
    auto usageOf = [](const std::string& p) -> Result<FsUsage> {
        if (p == "/root-fails") return Error{"denied"};
        if (p == "/") return FsUsage{4096, 1024, 2048, 66.5};
        if (p.find("usb") != std::string::npos) return Error{"no such file or directory"};
        return FsUsage{8192, 4096, 0, 0};
    };
    struct Row {
        const char* name;
        std::string proc;
        bool rootFails;
    };
    const Row rows[] = {
        {"mount points escaped", kFixtures + "/mounts-escaped/proc", false},
        {"mixed partitions", kFixtures + "/partitions-mixed/proc", false},
        {"root fails, df stands in", kFixtures + "/mounts-escaped/proc", true},
        {"mount table unreadable", kFixtures + "/no-such-host/proc", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The stub df is on the path in each row, so where the root reading fails both runs fall
        // back to the same figures.
        const HostPaths paths = pathsWith(r.proc, kFixtures + "/bin-df-figures");
        auto rename = [&](const std::string& p) { return r.rootFails && p == "/" ? std::string("/root-fails") : p; };
        json::Value separate = json::Value::map();
        CollectedLines separateLines;
        // A UsageReader can be made from a function for one path, as here, or from one that takes
        // the whole list and a flag, as further down. The test relies on both forms giving the
        // same results.
        UsageReader one = [&](const std::string& p) { return usageOf(rename(p)); };
        getDiskData(separate, paths, one, separateLines.sink());
        getAllPartitionsData(separate, paths, one, separateLines.sink());

        json::Value together = json::Value::map();
        CollectedLines togetherLines;
        int calls = 0;
        UsageReader list = [&](const std::vector<std::string>& ps, bool) {
            ++calls;
            UsageReader::Usages out;
            // One result for each path, in the order asked, failures included: results carry no
            // path, so only their position ties them to one.
            for (const std::string& p : ps) out.push_back(usageOf(rename(p)));
            return out;
        };
        getDiskAndPartitionsData(together, paths, list, togetherLines.sink());
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(togetherLines.text, separateLines.text);
        EXPECT_EQ(encoded(&together), encoded(&separate));
        // Guards the comparison above, which would also hold if neither run had set anything.
        EXPECT_NE(encoded(together.find("disk")), "<absent>");
    }
}

// The disk steps ask for "/" and every mount point in one call, marked as
// unable to wait only when every file system of the mount table is held in
// memory.
TEST(GetDiskAndPartitionsData, CallsMayWaitUnlessEveryFileSystemIsHeldInMemory) {
    for (const char* fromMemory : {"tmpfs", "proc", "sysfs", "cgroup2", "devtmpfs", "ramfs"})
        EXPECT_TRUE(statfsFromMemory(fromMemory)) << fromMemory;
    // Backed by a device, a server, firmware or a daemon; or unknown.
    for (const char* mayWait : {"ext4", "vfat", "squashfs", "overlay", "jffs2", "ubifs", "btrfs", "nfs4",
                                "fuse.sshfs", "autofs", "efivarfs", ""})
        EXPECT_FALSE(statfsFromMemory(mayWait)) << mayWait;

    struct Row {
        const char* name;
        std::string mountinfo;
        bool wantMayWait;
    };
    // One entry is enough to change the answer: the second row differs from the first only in its
    // root, ext4 on /dev/sda1 instead of rootfs. A table that cannot be read says nothing about
    // the mounts, so it counts as able to wait.
    const Row rows[] = {
        {"memory and kernel file systems alone",
         "1 0 0:2 / / rw - rootfs rootfs rw\n2 1 0:5 / /proc rw - proc proc rw\n3 1 0:6 / /run rw - tmpfs tmpfs rw\n",
         false},
        {"a local disk among them",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:5 / /proc rw - proc proc rw\n3 1 0:6 / /run rw - tmpfs tmpfs rw\n",
         true},
        {"a network mount among them",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:40 / /mnt/share rw - nfs4 server:/share rw\n", true},
        {"a FUSE mount among them",
         "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:41 / /mnt/s rw - fuse.sshfs host: rw\n", true},
        {"mount table unreadable", "", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        hoststats::testing::TempTree tree;
        // An empty text writes no file at all, which is how the last row gets its unreadable
        // table.
        if (!r.mountinfo.empty()) tree.write("proc/1/mountinfo", r.mountinfo);
        std::vector<bool> mayWait;
        std::vector<std::vector<std::string>> asked;
        UsageReader usage = [&](const std::vector<std::string>& paths, bool may) {
            mayWait.push_back(may);
            asked.push_back(paths);
            // Fails each path but still returns as many results as paths. Only the arguments
            // matter here; the lines and figures that follow from the failures are not checked.
            return UsageReader::Usages(paths.size(), Error{"unused"});
        };
        json::Value snapshot = json::Value::map();
        CollectedLines lines;
        getDiskAndPartitionsData(snapshot, tree.paths(), usage, lines.sink());
        // Checked before the elements are read: exactly one call, even when the mount table is
        // unreadable and "/" is all that is known.
        ASSERT_EQ(mayWait.size(), 1u);
        EXPECT_EQ(mayWait[0], r.wantMayWait);
        EXPECT_EQ(asked[0].front(), "/");
    }
}

