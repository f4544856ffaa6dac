#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "host_fixture_tree.h"
#include "hoststats/command.h"

using namespace vesk::hoststats;
using namespace vesk::hoststats::testing;

namespace {

// The stub lsb_release of a fixture folder.
CommandLine lsbRelease(const std::string& binDir) {
    CommandLine c;
    c.name = "lsb_release";
    c.searchPath = fixture(binDir);
    c.mergeStderr = true;
    c.timeLimit = std::chrono::seconds(3);
    return c;
}

// The hexadecimal mask after "<field>:" in the command's report.
unsigned long long maskOf(const std::string& report, const std::string& field) {
    std::size_t at = report.find(field + ":");
    if (at == std::string::npos) return ~0ULL;
    return std::strtoull(report.c_str() + at + field.size() + 1, nullptr, 16);
}

// Gone, or a zombie waiting for its new parent: either way it runs no more.
bool processEnded(const std::string& pid) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::size_t paren = text.rfind(')');
        if (!stat || paren == std::string::npos || text.compare(paren, 4, ") Z ") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

// The agent ignores SIGPIPE (a console nobody reads must not kill it); the
// commands it runs get the default disposition back, and no blocked signal.
TEST(RunCommand, CommandsStartWithDefaultSignals) {
    struct sigaction ignore {}, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    auto out = runCommand(lsbRelease("bin-signal-report"));
    ::sigaction(SIGPIPE, &old, nullptr);
    ASSERT_TRUE(out.ok()) << out.error().text;
    EXPECT_EQ(maskOf(out.value(), "SigIgn") & (1ULL << (SIGPIPE - 1)), 0u) << out.value();
    EXPECT_EQ(maskOf(out.value(), "SigBlk"), 0u) << out.value();
}

TEST(RunCommand, WhatTheCommandLeftRunningIsKilled) {
    auto out = runCommand(lsbRelease("bin-lsb-leaves-child"));
    ASSERT_TRUE(out.ok()) << out.error().text;
    std::string pid = out.value().substr(out.value().find("Codename:") + 9);
    pid.erase(pid.find_last_not_of('\n') + 1);
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(processEnded(pid)) << "process " << pid << " still runs";
}

TEST(RunCommand, OutputStopsAtItsLimit) {
    auto out = runCommand(lsbRelease("bin-lsb-endless"));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text, "signal: killed");
}
