/*
 * Feeds literal lines to the two mount table parsers, with no files involved. parseMountInfo cuts
 * a line at its " - " separator and pairs the device number with a device, mount point and type;
 * parseMounts takes those three from the front of a line and has no error result. Both drop lines
 * with too few fields, but a mountinfo line without exactly one separator fails the whole parse.
 */
#include <gtest/gtest.h>

#include "hoststats/mount_table.h"

using namespace vesk::hoststats;

TEST(ParseMountInfo, FieldsAroundTheSeparator) {
    struct Row { const char* name; std::vector<std::string> in; std::vector<MountInfoEntry> want; };
    // Left of the separator the third field is the number and the fifth the mount point; right of
    // it come type, then device. Optional fields therefore shift nothing: "31 22 0:44 /sub /srv rw
    // shared:1 ..." still gives 0:44 and /srv, and /sub is left out.
    const Row rows[] = {
        {"no optional fields",
         {"22 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw"},
         {{"8:2", {"/dev/sda2", "/", "ext4"}}}},
        {"three optional fields",
         {"31 22 0:44 /sub /srv rw shared:1 master:3 propagated_from:1 - nfs host:/x rw"},
         {{"0:44", {"host:/x", "/srv", "nfs"}}}},
        {"escaped mount point",
         {"30 22 8:3 / /media/usb\\040disk rw - vfat /dev/sdb1 rw"},
         {{"8:3", {"/dev/sdb1", "/media/usb disk", "vfat"}}}},
        {"no super options",
         {"30 22 8:3 / /boot rw - vfat /dev/sdb1"},
         {{"8:3", {"/dev/sdb1", "/boot", "vfat"}}}},
        // Shorter than the kernel writes: skipped, never read past the end.
        {"five fields before separator",
         {"22 1 8:2 / / - ext4 /dev/sda2 rw", "23 1 8:3 / /b rw - ext4 /dev/sda3 rw"},
         {{"8:3", {"/dev/sda3", "/b", "ext4"}}}},
        {"one field after separator", {"22 1 8:2 / / rw - ext4"}, {}},
        {"nothing after separator", {"22 1 8:2 / / rw - "}, {}},
        {"no lines", {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto got = parseMountInfo(r.in, "/proc/1/mountinfo");
        ASSERT_TRUE(got.ok()) << got.error().text;
        EXPECT_EQ(got.value(), r.want);
    }
}

TEST(ParseMountInfo, LineWithoutOneSeparatorFails) {
    struct Row { const char* name; std::string line; };
    const Row rows[] = {
        {"no separator", "22 1 8:2 / / rw ext4 /dev/sda2 rw"},
        {"two separators", "22 1 8:2 / / rw - ext4 - rw"},
        {"empty line", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The good line comes first, so the failure shows that entries already parsed are not
        // returned as a partial list.
        auto got = parseMountInfo({"22 1 8:2 / / rw - ext4 /dev/sda2 rw", r.line}, "/h/proc/1/mountinfo");
        ASSERT_FALSE(got.ok());
        // The message quotes the offending line and ends in a blank, which is part of the expected
        // text.
        EXPECT_EQ(got.error().text, "found invalid mountinfo line in file /h/proc/1/mountinfo: " + r.line + " ");
    }
}

TEST(ParseMounts, DeviceMountPointType) {
    struct Row { const char* name; std::vector<std::string> in; std::vector<MountEntry> want; };
    const Row rows[] = {
        {"two entries",
         {"/dev/root / squashfs ro 0 0", "/dev/sda1 /mnt/usb\\040stick vfat rw 0 0"},
         {{"/dev/root", "/", "squashfs"}, {"/dev/sda1", "/mnt/usb stick", "vfat"}}},
        {"four fields suffice", {"none /x tmpfs rw"}, {{"none", "/x", "tmpfs"}}},
        {"three fields skipped", {"none /x tmpfs", "", "a /b ext4 rw 0 0"}, {{"a", "/b", "ext4"}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(parseMounts(r.in), r.want);
    }
}
