#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "hoststats/mount_device.h"
#include "hoststats/mounts.h"

#include "host_fixture_tree.h"

using namespace vesk::hoststats;

namespace {

const std::string kFixtures = VESK_FIXTURES;

using ScopedEnv = vesk::hoststats::testing::EnvGuard;

std::string realPath(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

}  // namespace

TEST(ReadPartitions, MountInfoWithEscapesAndOptionalFields) {
    ScopedEnv proc("HOST_PROC", kFixtures + "/mounts-escaped/proc");
    auto got = readPartitions();
    ASSERT_TRUE(got.ok()) << got.error().text;
    const std::vector<MountEntry> want = {
        {"/dev/sda2", "/", "ext4"},
        {"/dev/sdb1", "/media/usb disk", "vfat"},
        {"/dev/sdc1", "/srv/a\tb", "ext4"},
    };
    EXPECT_EQ(got.value(), want);
}

TEST(ReadPartitions, FallsBackToMountsWithoutResolvingDevices) {
    ScopedEnv proc("HOST_PROC", kFixtures + "/mounts-only/proc");
    auto got = readPartitions();
    ASSERT_TRUE(got.ok()) << got.error().text;
    const std::vector<MountEntry> want = {
        {"/dev/root", "/", "squashfs"},
        {"tmpfs", "/tmp", "tmpfs"},
        {"/dev/sda1", "/mnt/usb stick", "vfat"},
    };
    EXPECT_EQ(got.value(), want);
}

TEST(ReadPartitions, NeitherTableGivesTheOpenErrorOfMounts) {
    const std::string root = kFixtures + "/no-such-host/proc";
    ScopedEnv proc("HOST_PROC", root);
    auto got = readPartitions();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text, "open " + root + "/1/mounts: no such file or directory");
}

TEST(ReadPartitions, DevRootBecomesTheBlockDeviceOfItsNumber) {
    ScopedEnv proc("HOST_PROC", kFixtures + "/router-dev-root/proc");
    ScopedEnv sys("HOST_SYS", kFixtures + "/router-dev-root/sys");
    auto got = readPartitions();
    ASSERT_TRUE(got.ok()) << got.error().text;
    const std::vector<MountEntry> want = {
        {"/dev/mmcblk0p2", "/", "ext4"},
        {"devtmpfs", "/dev", "devtmpfs"},
    };
    EXPECT_EQ(got.value(), want);
}

TEST(ReadPartitions, DevRootWithoutItsLinkFailsTheReader) {
    const std::string sysRoot = kFixtures + "/dev-root-unlinked/sys";
    ScopedEnv proc("HOST_PROC", kFixtures + "/dev-root-unlinked/proc");
    ScopedEnv sys("HOST_SYS", sysRoot);
    auto got = readPartitions();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text, "readlink " + sysRoot + "/dev/block/179:2: no such file or directory");
}

TEST(ReadPartitions, MapperDevicesFollowTheirLinksOrStayAsWritten) {
    ScopedEnv proc("HOST_PROC", kFixtures + "/mapper-root/proc");
    ScopedEnv dev("HOST_DEV", kFixtures + "/mapper-root/dev");
    auto got = readPartitions();
    ASSERT_TRUE(got.ok()) << got.error().text;
    const std::string dm0 = realPath(kFixtures + "/mapper-root/dev/dm-0");
    ASSERT_FALSE(dm0.empty());
    const std::vector<MountEntry> want = {
        {dm0, "/", "xfs"},
        {"/dev/mapper/vg-gone", "/home", "xfs"},
    };
    EXPECT_EQ(got.value(), want);
}

TEST(LastElement, LikeABaseName) {
    struct Row { const char* name; std::string in; std::string want; };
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
