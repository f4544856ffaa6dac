/*
 * Checks how the Linux distribution, its family and its version are worked out from release files.
 * The first tests feed lines straight to the parsing rules, with no file access; the later ones
 * run detectPlatform and readOsRelease on fixture folders or temporary trees, so the result does
 * not depend on the machine running the tests. Missing information is expected as empty strings,
 * not as an error. A rule changed in the first group can therefore also show up as a failure in
 * the detection tables.
 */
#include <gtest/gtest.h>

#include "host_fixture_tree.h"
#include "hoststats/distro.h"
#include "hoststats/distro_rules.h"
#include "hoststats/lsb_release.h"
#include "hoststats/os_release.h"

using namespace vesk::hoststats;
using namespace vesk::hoststats::testing;
using TextLines = std::vector<std::string>;

TEST(DistroRules, RedHatStyleVersionAndPlatform) {
    struct Row {
        const char* name;
        TextLines in;
        std::string wantPlatform, wantVersion;
    };
    // The platform is the first word in lower case, except that "Red Hat" becomes "redhat". The
    // version is the run of digits and dots after the first "release" that a digit follows: in the
    // "foo" row "release candidate" is passed over, and 2.1 ends at the "x". Joining lines without
    // a separator works for Amazon because the second line brings its own blank.
    const Row rows[] = {
        {"centos", {"CentOS Linux release 7.9.2009 (Core)"}, "centos", "7.9.2009"},
        {"red hat anywhere", {"Red Hat Enterprise Linux Server release 7.9 (Maipo)"}, "redhat", "7.9"},
        {"rawhide wins over a number", {"Fedora release 36 (Rawhide)"}, "fedora", "rawhide"},
        {"first release followed by a digit", {"Foo release candidate release 2.1x release 3"}, "foo", "2.1"},
        {"lines joined with nothing between", {"Amazon Linux release", " 2 (Karoo)"}, "amazon", "2"},
        {"no blank: whole text", {"gentoo"}, "gentoo", ""},
        {"no release number", {"Some Linux release (x)"}, "some", ""},
        {"no lines", {}, "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(redHatPlatform(r.in), r.wantPlatform);
        EXPECT_EQ(redHatVersion(r.in), r.wantVersion);
    }
}

TEST(DistroRules, SlackwareAndSuseStyles) {
    EXPECT_EQ(slackwareVersion({"Slackware 15.0"}), "15.0");
    EXPECT_EQ(slackwareVersion({"Slackware slackware 1"}), "slackware 1");  // only the first one goes
    // With no lines there is no first line to read, and the result must be empty.
    EXPECT_EQ(slackwareVersion({}), "");

    struct Row {
        const char* name;
        TextLines in;
        std::string wantPlatform, wantVersion;
    };
    // VERSION sets the version and PATCHLEVEL appends a dot and its number, in line order. So 11
    // grows to 11.1 and is then replaced by 12, while a PATCHLEVEL on its own leaves ".4". Keys
    // are case-sensitive and a value without a number gives nothing. The platform falls back to
    // "suse" even without lines.
    const Row rows[] = {
        {"sles 12.3", {"SUSE Linux Enterprise Server 12 (x86_64)", "VERSION = 12", "PATCHLEVEL = 3"}, "suse", "12.3"},
        {"opensuse with dotted version", {"openSUSE 13.2 (x86_64)", "VERSION = 13.2", "CODENAME = Harlequin"},
         "opensuse", "13.2"},
        {"patchlevel without version", {"SUSE", "PATCHLEVEL = 4"}, "suse", ".4"},
        {"later VERSION replaces", {"VERSION = 11", "PATCHLEVEL = 1", "VERSION = 12"}, "suse", "12"},
        {"case kept per line", {"version = 12", "VERSION = x"}, "suse", ""},
        {"no lines", {}, "suse", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(susePlatform(r.in), r.wantPlatform);
        EXPECT_EQ(suseVersion(r.in), r.wantVersion);
    }
}

TEST(DistroRules, FamilyTableIsExact) {
    struct Row {
        std::string platform, want;
    };
    // The lookup does not fold case, so callers must pass the name already in lower case: "Ubuntu"
    // finds nothing. An unknown name gives an empty family, not a guess.
    const Row rows[] = {
        {"ubuntu", "debian"}, {"raspbian", "debian"}, {"fedora", "fedora"}, {"rocky", "rhel"},
        {"enterpriseenterprise", "rhel"}, {"opensuse-tumbleweed-kubic", "suse"}, {"caasp", "suse"},
        {"alpine", "alpine"}, {"solus", "solus"}, {"Ubuntu", ""}, {"openwrt", ""}, {"", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.platform);
        EXPECT_EQ(platformFamily(r.platform), r.want);
    }
}

TEST(OsReleaseParse, IdAndVersionOnly) {
    struct Row {
        const char* name;
        TextLines in;
        OsRelease want;
    };
    // Quotes are removed only as a pair around the value, so a single quote character survives.
    // The value is the piece between the first and second equals sign: VERSION=1=2 gives 1.
    // VERSION_ID must not overwrite VERSION, and a key with a blank before it is not recognised.
    const Row rows[] = {
        {"quoted", {"ID=\"openwrt\"", "VERSION=\"21.02.1\"", "VERSION_ID=\"x\""}, {"openwrt", "21.02.1"}},
        {"later line wins", {"ID=a", "ID=b"}, {"b", ""}},
        {"case kept", {"ID=CoreOS"}, {"CoreOS", ""}},
        {"lone quote kept", {"ID=\""}, {"\"", ""}},
        {"empty quotes removed", {"ID=\"\""}, {"", ""}},
        {"second piece only", {"VERSION=1=2"}, {"", "1"}},
        {"no equals, spaced key", {"ID", " ID=x"}, {"", ""}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The whole struct is compared, so a key absent from the input must leave its field empty.
        EXPECT_EQ(parseOsRelease(r.in), r.want);
    }
}

TEST(LsbParse, FileAndProgramOutput) {
    // The second DISTRIB_ID replaces the first, the blank before 20.04 is kept, "a=b" is cut to
    // "a", and a line without an equals sign is skipped.
    EXPECT_EQ(parseLsbReleaseFile({"DISTRIB_ID=\"Ubuntu\"", "DISTRIB_RELEASE= 20.04", "DISTRIB_CODENAME=a=b",
                                   "DISTRIB_DESCRIPTION=x", "garbage", "DISTRIB_ID=Mint"}),
              (LsbValues{"Mint", " 20.04", "a", "x"}));
    // A blank after the colon stays part of the value, and the last piece
    // without a line feed counts.
    EXPECT_EQ(parseLsbReleaseOutput("No LSB modules are available.\nDistributor ID:\tDebian\nRelease:12\n"
                                    "Codename:bookworm\nDescription:Debian GNU/Linux 12"),
              (LsbValues{"\tDebian", "12", "bookworm", "Debian GNU/Linux 12"}));
    EXPECT_EQ(parseLsbReleaseOutput(""), LsbValues{});
}

TEST(DetectPlatform, DistributionTable) {
    struct Row {
        const char* situation;
        Platform want;
    };
    // Expected values are platform, family and version. A platform outside the family table, such
    // as openwrt, still keeps its name and version. The last row names a folder that does not
    // exist and must give three empty strings.
    const Row rows[] = {
        {"distro-ubuntu", {"ubuntu", "debian", "20.04"}},
        {"distro-ubuntu-quoted", {"debian", "debian", "11.6"}},
        {"distro-centos", {"centos", "rhel", "7.9.2009"}},
        {"distro-rhel", {"redhat", "rhel", "7.9"}},
        {"distro-fedora-rawhide", {"fedora", "fedora", "rawhide"}},
        {"distro-suse", {"suse", "suse", "12.3"}},
        {"distro-openwrt", {"openwrt", "", "21.02.1"}},
        {"distro-debian-no-newline", {"debian", "debian", ""}},
        {"distro-alpine-no-newline", {"alpine", "alpine", ""}},
        {"distro-debian", {"debian", "debian", "12.1"}},
        {"distro-oracle", {"oracle", "rhel", "8.8"}},
        {"distro-arch", {"arch", "arch", "rolling"}},
        {"distro-lsb-only", {"elementary os", "", "7.1"}},
        {"no-such-situation", {"", "", ""}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.situation);
        EXPECT_EQ(detectPlatform(fixturePaths(r.situation)), r.want);
    }
}

TEST(DetectPlatform, RaspiConfigMakesDebianRaspbian) {
    // The table above expects debian for this same fixture. Pointing raspiConfig at an existing
    // file changes the platform alone; family and version stay as they were.
    HostPaths p = fixturePaths("distro-ubuntu-quoted");
    p.raspiConfig = fixture("distro-ubuntu-quoted/etc/debian_version");  // any existing file
    EXPECT_EQ(detectPlatform(p), (Platform{"raspbian", "debian", "11.6"}));
}

// Differs from the missing folder in the table: here etc exists but holds no release file.
TEST(DetectPlatform, EmptyEtcRootGivesNothing) {
    TempTree tree;
    tree.mkdir("etc");
    EXPECT_EQ(detectPlatform(tree.paths()), Platform{});
}

TEST(DetectPlatform, LsbDistributorIdsOfTheTable) {
    struct Row {
        std::string id;
        Platform want;
    };
    // The ids are spelled as a release file gives them and must map to the lower-case names the
    // family lookup knows; ScientificSL becomes "scientific", which lower-casing alone would not
    // produce.
    const Row rows[] = {
        {"RedHat", {"redhat", "rhel", "9"}},       {"Amazon", {"amazon", "rhel", "9"}},
        {"ScientificSL", {"scientific", "rhel", "9"}}, {"XenServer", {"xenserver", "rhel", "9"}},
        {"CloudLinux", {"cloudlinux", "rhel", "9"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        // A new tree for each row keeps one row's lsb-release file from being seen by the next.
        TempTree tree(Files{{"etc/lsb-release", "DISTRIB_ID=" + r.id + "\nDISTRIB_RELEASE=9\n"}});
        EXPECT_EQ(detectPlatform(tree.paths()), r.want);
    }
}

TEST(ReadOsRelease, FromTheEtcRoot) {
    EXPECT_EQ(readOsRelease(fixturePaths("distro-openwrt")), (OsRelease{"openwrt", "21.02.1"}));
    // A missing file yields the empty value, the same as a file without ID and VERSION.
    EXPECT_EQ(readOsRelease(fixturePaths("distro-ubuntu")), OsRelease{});  // it has none
}
