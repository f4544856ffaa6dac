// Helpers for the host-information tests: fixture paths, throw-away trees
// written from a table row, and a fresh virtualization pair per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hoststats/host_paths.h"
#include "hoststats/virtualization.h"

namespace vesk::hoststats::testing {

inline std::string fixture(std::string_view rel) { return std::string(VESK_FIXTURES) + "/" + std::string(rel); }

// Roots of one fixture situation; the fixed paths point nowhere and no
// command is found, so no program or file of the machine running the tests
// takes part.
inline HostPaths fixturePaths(std::string_view situation) {
    HostPaths p;
    p.proc = fixture(std::string(situation) + "/proc");
    p.sys = fixture(std::string(situation) + "/sys");
    p.etc = fixture(std::string(situation) + "/etc");
    p.dev = fixture(std::string(situation) + "/dev");
    p.lsbReleaseBin = "/nonexistent/usr/bin/lsb_release";
    p.raspiConfig = "/nonexistent/usr/bin/raspi-config";
    p.lxcVersion = "/nonexistent/usr/bin/lxc-version";
    p.kernelHostname = "/nonexistent/proc/sys/kernel/hostname";
    p.commandSearchPath = "";
    return p;
}

using Files = std::vector<std::pair<std::string, std::string>>;

// A directory under the system's temporary folder, removed at the end.
class TempTree {
public:
    TempTree() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-host-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
    }
    explicit TempTree(const Files& files) : TempTree() {
        for (const auto& [rel, content] : files) write(rel, content);
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    void write(const std::string& rel, const std::string& content) const {
        auto p = std::filesystem::path(root_) / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    }
    // Copies a fixture situation's files into the tree, replacing those of
    // the same names: a tree made of e2e-host with e2e-host-after laid over
    // it holds the second readings of a snapshot.
    void layOver(std::string_view situation) const {
        std::filesystem::copy(fixture(situation), root_,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks |
                                  std::filesystem::copy_options::overwrite_existing);
    }
    void mkdir(const std::string& rel) const { std::filesystem::create_directories(std::filesystem::path(root_) / rel); }
    void remove(const std::string& rel) const { std::filesystem::remove_all(std::filesystem::path(root_) / rel); }
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }
    const std::string& root() const { return root_; }

    // proc, sys, etc and dev below this tree; fixed paths nowhere.
    HostPaths paths() const {
        HostPaths p = fixturePaths("unused");
        p.proc = path("proc");
        p.sys = path("sys");
        p.etc = path("etc");
        p.dev = path("dev");
        return p;
    }

private:
    std::string root_;
};

// For tests of the virtualization pair: each starts and ends with no
// stored pair, so the first detection is the test's own.
class FreshVirtualizationCache : public ::testing::Test {
protected:
    void SetUp() override { detail::resetVirtualizationCache(); }
    void TearDown() override { detail::resetVirtualizationCache(); }
};

}  // namespace vesk::hoststats::testing
