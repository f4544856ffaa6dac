/*
 * Runs readPartitions on fixture host trees, from the choice of table to the final device names.
 * It reads process 1's mountinfo and falls back to mounts; entries from mountinfo get /dev/root
 * and mapper names resolved, those from mounts keep theirs. lastElement, tested on its own, cuts a
 * link target down to its last name.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "hoststats/mount_device.h"
#include "hoststats/mounts.h"

#include "host_fixture_tree.h"

using namespace vesk::hoststats;
using vesk::hoststats::testing::fixture;
using vesk::hoststats::testing::fixturePaths;

namespace {

// Gives an empty string when the path cannot be resolved, so callers have to check before using it
// as an expected value.
std::string realPath(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

}  // namespace

TEST(ReadPartitions, FixtureSituations) {
    // The reader reports a mapper device by the resolved target of its link, so the expected name
    // must be resolved as well, or a symlink above the fixtures would make the two differ.
    const std::string dm0 = realPath(fixture("mapper-root/dev/dm-0"));
    ASSERT_FALSE(dm0.empty());
    struct Row {
        const char* name;
        const char* situation;  // its proc, sys and dev roots
        std::vector<MountEntry> want;
        std::string wantError;  // instead of entries
    };
    const Row rows[] = {
        {"mountinfo with escapes and optional fields", "mounts-escaped",
         {{"/dev/sda2", "/", "ext4"}, {"/dev/sdb1", "/media/usb disk", "vfat"}, {"/dev/sdc1", "/srv/a\tb", "ext4"}},
         ""},
        {"falls back to mounts without resolving devices", "mounts-only",
         {{"/dev/root", "/", "squashfs"}, {"tmpfs", "/tmp", "tmpfs"}, {"/dev/sda1", "/mnt/usb stick", "vfat"}}, ""},
        {"neither table gives the open error of mounts", "no-such-host", {},
         "open " + fixture("no-such-host/proc") + "/1/mounts: no such file or directory"},
        {"dev root becomes the block device of its number", "router-dev-root",
         {{"/dev/mmcblk0p2", "/", "ext4"}, {"devtmpfs", "/dev", "devtmpfs"}}, ""},
        {"dev root without its link fails the reader", "dev-root-unlinked", {},
         "readlink " + fixture("dev-root-unlinked/sys") + "/dev/block/179:2: no such file or directory"},
        {"mapper devices follow their links or stay as written", "mapper-root",
         {{dm0, "/", "xfs"}, {"/dev/mapper/vg-gone", "/home", "xfs"}}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto got = readPartitions(fixturePaths(r.situation));
        // A non-empty wantError decides which half of the result is examined; the continue keeps
        // value() from being read on a failed one.
        if (!r.wantError.empty()) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().text, r.wantError);
            continue;
        }
        ASSERT_TRUE(got.ok()) << got.error().text;
        EXPECT_EQ(got.value(), r.want);
    }
}

TEST(LastElement, LikeABaseName) {
    struct Row { const char* name; std::string in; std::string want; };
    // The first row has the shape of a /sys/dev/block link: its last name, mmcblk0p2, is what
    // follows /dev/ in the router row above. Trailing slashes are dropped before the cut, so
    // "a/b/" gives b.
    const Row rows[] = {
        {"relative link", "../../devices/x/block/mmcblk0/mmcblk0p2", "mmcblk0p2"},
        {"bare name", "sda1", "sda1"},
        {"trailing slash", "a/b/", "b"},
        {"root", "///", "/"},
        {"empty", "", "."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(lastElement(r.in), r.want);
    }
}
