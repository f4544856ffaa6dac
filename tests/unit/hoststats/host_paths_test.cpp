/*
 * Checks how the root directories are chosen from environment variables, how file names are joined
 * to them, and how paths are cleaned. The environment is passed in as a lookup function, so the
 * tests neither read nor change the variables of their own process. Roots are kept as written when
 * resolved and are cleaned only when a file is joined to them.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "hoststats/host_paths.h"

using namespace vesk::hoststats;

namespace {

// An environment given as a table: a name absent from it is unset.
HostPaths resolved(const std::map<std::string, std::string>& environment) {
    // Unset is a null pointer and set-but-empty is "", so the rows can test both. The pointers
    // from c_str() stay valid because the map outlives this call.
    return HostPaths::fromVariables([&](const char* name) -> const char* {
        auto it = environment.find(name);
        return it == environment.end() ? nullptr : it->second.c_str();
    });
}

// Groups the five strings that the environment can change, so one comparison covers them all.
struct Roots {
    std::string proc, sys, etc, dev, commands;
    bool operator==(const Roots&) const = default;
};

Roots rootsOf(const HostPaths& p) { return {p.proc, p.sys, p.etc, p.dev, p.commandSearchPath}; }

}  // namespace

TEST(HostPaths, RootsAndSearchPathFromTheEnvironment) {
    struct Row {
        const char* name;
        std::map<std::string, std::string> environment;
        Roots want;
    };
    const Row rows[] = {
        {"nothing set", {}, {"/proc", "/sys", "/etc", "/dev", ""}},
        {"every root relocated",
         {{"HOST_PROC", "/host/proc"}, {"HOST_SYS", "/host/sys"}, {"HOST_ETC", "/host/etc"}, {"HOST_DEV", "/h/d"}},
         {"/host/proc", "/host/sys", "/host/etc", "/h/d", ""}},
        {"an empty value counts as unset", {{"HOST_PROC", ""}, {"HOST_DEV", ""}}, {"/proc", "/sys", "/etc", "/dev", ""}},
        {"taken as written, uncleaned", {{"HOST_ETC", "rel//etc/"}}, {"/proc", "/sys", "rel//etc/", "/dev", ""}},
        {"search path as written", {{"PATH", "/usr/bin::bin"}}, {"/proc", "/sys", "/etc", "/dev", "/usr/bin::bin"}},
        {"other names ignored", {{"HOST_ROOT", "/x"}, {"host_proc", "/y"}}, {"/proc", "/sys", "/etc", "/dev", ""}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const HostPaths p = resolved(r.environment);
        EXPECT_EQ(rootsOf(p), r.want);
        // The roots never relocate the fixed paths.
        EXPECT_EQ(p.kernelHostname, HostPaths{}.kernelHostname);
        EXPECT_EQ(p.lsbReleaseBin, HostPaths{}.lsbReleaseBin);
    }
}

TEST(HostPaths, FilesJoinedToTheirRootAndCleaned) {
    HostPaths p;
    p.proc = "/host/proc//";
    p.sys = "sys/.";
    p.etc = "/";
    p.dev = "/a/b/..";
    // The joined path is cleaned, not just the root: "/a/b/.." with "/mapper/vg-root" gives
    // "/a/mapper/vg-root". A leading slash in the name does not restart the path, and a relative
    // root stays relative.
    EXPECT_EQ(p.procFile("1/mountinfo"), "/host/proc/1/mountinfo");
    EXPECT_EQ(p.sysFile("dev/block/179:2"), "sys/dev/block/179:2");
    EXPECT_EQ(p.etcFile("os-release"), "/os-release");
    EXPECT_EQ(p.devFile("/mapper/vg-root"), "/a/mapper/vg-root");
}

TEST(CleanPath, LexicalOnly) {
    struct Row {
        std::string in, want;
    };
    // Above "/" there is no parent, so "/../a" becomes "/a"; a relative path keeps the ".." it
    // cannot resolve, so "a/../.." becomes "..".
    const Row rows[] = {
        {"", "."}, {"/", "/"}, {"//a//b/", "/a/b"}, {"./a/./b", "a/b"}, {"/../a", "/a"},
        {"a/../..", ".."}, {"a/b/../../c", "c"}, {"../../x", "../../x"}, {"/a/b/../..", "/"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(cleanPath(r.in), r.want);
    }
}
