/*
 * Runs the start-up step in process with invented command lines and checks what it decides, what
 * it leaves in the configuration and what it prints on each stream. The cases go through one
 * helper that builds argv and captures output. Most outcomes sit in a table; errors that begin
 * with the current time cannot be compared whole and have tests of their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/options.h"
#include "config/startup.h"

using namespace vesk;
using namespace vesk::config;

namespace {

const std::string kFixtures = std::string(VESK_FIXTURES) + "/config";

struct Started {
    StartupOutcome outcome;
    Conf conf;
    std::string out;
    std::string err;
};

Started runStartup(std::vector<std::string> args) {
    // These pointers lead into the strings of args, which is taken by value and outlives the call.
    // The closing null follows the C convention for argv and is not counted in argc.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Started r{};
    r.conf = {5, "stale", 1};  // start-up must store the defaults itself
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.outcome = startup(int(args.size()), argv.data(), r.conf);
    // Both captures have to be collected before the next run, since gtest allows one at a time per
    // stream.
    r.err = testing::internal::GetCapturedStderr();
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// "YYYY/MM/DD hh:mm:ss " in front of the rest.
void expectStamped(const std::string& line, const std::string& rest) {
    // Fatal, since a shorter line would be indexed past its end below. The 20 is the length of the
    // stamp with its trailing blank.
    ASSERT_EQ(line.size(), 20 + rest.size()) << line;
    const std::string pattern = "dddd/dd/dd dd:dd:dd ";
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == 'd') EXPECT_TRUE(line[i] >= '0' && line[i] <= '9') << line;
        else EXPECT_EQ(line[i], pattern[i]) << line;
    }
    EXPECT_EQ(line.substr(20), rest);
}

const std::string kBanner = "vesk-status v1.0 (simple version)\n";

}  // namespace

TEST(Startup, Outcomes) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        bool serve;
        int exitCode;
        Conf conf;
        std::string out;
        std::string err;
    };
    const std::string usage = usageText("vesk-status");
    // The file is read before -v is acted on, and it wins over options: "-port 1" with a file
    // saying 8081 gives 8081, but a file with only a key leaves 1. A YAML error therefore
    // suppresses the banner and ends with exit code 2. Help ends with 0 although its usage text
    // goes to the error stream.
    const std::vector<Row> rows = {
        {"no arguments serve with the defaults", {"vesk-status"}, true, 0, {0, "", 8080}, "", ""},
        {"version", {"vesk-status", "-v", "extra", "-port", "1"}, false, 0, {0, "", 8080}, kBanner, ""},
        {"help", {"vesk-status", "-help"}, false, 0, {0, "", 8080}, "", usage},
        {"option error then usage", {"vesk-status", "-Port", "1"}, false, 2, {0, "", 8080}, "",
         "flag provided but not defined: -Port\n" + usage},
        {"usage names the program as invoked", {"./bin/vesk", "-port"}, false, 2, {0, "", 8080}, "",
         "flag needs an argument: -port\n" + usageText("./bin/vesk")},
        {"empty -c reads nothing", {"vesk-status", "-c", "", "-port", "1"}, true, 0, {0, "", 1}, "", ""},
        {"file wins over -port", {"vesk-status", "-port", "1", "-c", kFixtures + "/port_8081.yaml"}, true, 0,
         {0, "secret", 8081}, "", ""},
        {"file without port keeps -port", {"vesk-status", "-port", "1", "-c", kFixtures + "/key_only.yaml"}, true,
         0, {0, "from-file", 1}, "", ""},
        {"file read before the banner", {"vesk-status", "-c", kFixtures + "/port_8081.yaml", "-v"}, false, 0,
         {0, "secret", 8081}, kBanner, ""},
        {"bad file stops -v", {"vesk-status", "-v", "-c", kFixtures + "/bad_syntax.yaml"}, false, 2,
         {0, "", 8080}, "", "yaml: mapping values are not allowed in this context\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Started got = runStartup(r.args);
        EXPECT_EQ(got.outcome.serve, r.serve);
        EXPECT_EQ(got.outcome.exitCode, r.exitCode);
        EXPECT_EQ(got.conf.Mode, r.conf.Mode);
        EXPECT_EQ(got.conf.Key, r.conf.Key);
        EXPECT_EQ(got.conf.Port, r.conf.Port);
        EXPECT_EQ(got.out, r.out);
        EXPECT_EQ(got.err, r.err);
    }
}

TEST(Startup, MissingFileStopsEvenTheVersion) {
    const std::string path = kFixtures + "/missing.yaml";
    // With -v and no file the banner would be printed and the exit code be 0; the missing file has
    // to be met first.
    Started got = runStartup({"vesk-status", "-v", "-c", path});
    EXPECT_FALSE(got.outcome.serve);
    EXPECT_EQ(got.outcome.exitCode, 2);
    EXPECT_EQ(got.out, "");
    expectStamped(got.err, "open " + path + ": no such file or directory\n");
}

TEST(Startup, DirectoryIsAReadError) {
    // A directory can be opened but not read, which is why the message starts with "read" where a
    // missing file gives "open".
    Started got = runStartup({"vesk-status", "-c", kFixtures});
    EXPECT_FALSE(got.outcome.serve);
    EXPECT_EQ(got.outcome.exitCode, 2);
    expectStamped(got.err, "read " + kFixtures + ": is a directory\n");
}
