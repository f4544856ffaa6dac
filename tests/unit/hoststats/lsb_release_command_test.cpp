#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sys/wait.h>

#include "host_fixture_tree.h"
#include "hoststats/command.h"
#include "hoststats/distro.h"

using namespace vesk::hoststats;
using namespace vesk::hoststats::testing;

namespace {

// The etc root has "debian_version" but no "lsb-release"; the fixed
// program path points at the stub so the program is run, found on the
// search path.
HostPaths withProgram(const std::string& binDir) {
    HostPaths p = fixturePaths("distro-lsb-command");
    p.lsbReleaseBin = fixture(binDir + "/lsb_release");
    p.commandSearchPath = fixture(binDir);
    return p;
}

// Every child of the test process has been reaped.
void expectNoChildLeft() {
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace

TEST(LsbReleaseProgram, OutcomesDecideTheLsbValues) {
    struct Row {
        const char* name;
        std::string binDir;
        Platform want;
    };
    const Row rows[] = {
        // Standard error merged in: the release comes from there.
        {"prints", "bin-lsb-prints", {"ubuntu", "debian", "22.04"}},
        // Output of a failing program is dropped.
        {"fails", "bin-lsb-fails", {"debian", "debian", "bookworm/sid"}},
        // Killed at its 3-second limit, its output dropped.
        {"hangs", "bin-lsb-hangs", {"debian", "debian", "bookworm/sid"}},
        // Killed when its output passes 1 MiB, the good values before it dropped.
        {"prints without end", "bin-lsb-endless", {"debian", "debian", "bookworm/sid"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(detectPlatform(withProgram(r.binDir)), r.want);
        expectNoChildLeft();
    }
}

TEST(LsbReleaseProgram, NotRunWithoutTheFixedPath) {
    HostPaths p = withProgram("bin-lsb-prints");
    p.lsbReleaseBin = "/nonexistent/lsb_release";
    EXPECT_EQ(detectPlatform(p), (Platform{"debian", "debian", "bookworm/sid"}));
}

TEST(LsbReleaseProgram, NotRunWhenLsbReleaseFileExists) {
    // The file's DISTRIB_ID="Ubuntu" (quoted) is used, not the program's Ubuntu.
    HostPaths p = fixturePaths("distro-ubuntu-quoted");
    p.lsbReleaseBin = fixture("bin-lsb-prints/lsb_release");
    p.commandSearchPath = fixture("bin-lsb-prints");
    EXPECT_EQ(detectPlatform(p), (Platform{"debian", "debian", "11.6"}));
}

TEST(RunCommandTimeLimit, ChildThatClosesItsOutputIsStillKilled) {
    CommandLine command;
    command.name = "lsb_release";
    command.searchPath = fixture("bin-lsb-closes-output");
    command.mergeStderr = true;
    command.timeLimit = std::chrono::seconds(3);
    auto out = runCommand(command);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text, "signal: killed");
    expectNoChildLeft();
}

// It exits 0 with its values, but a child it started holds its output: the
// values are used once the time limit ends the wait, and the child is
// killed with the command's process group.
TEST(LsbReleaseProgram, ExitedWhileAChildHoldsItsOutput) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(detectPlatform(withProgram("bin-lsb-leaves-child")), (Platform{"ubuntu", "debian", "22.04"}));
    // About 3.5 s: the 3 s limit, never the child's 30 s. The margin is for
    // a busy machine, not a measurement.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    expectNoChildLeft();
}
