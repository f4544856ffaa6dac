// Helpers for the host-information tests: fixture paths, throw-away trees
// written from a table row, and environment variables set for one test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hoststats/host_paths.h"

namespace vesk::hoststats::testing {

inline std::string fixture(std::string_view rel) { return std::string(VESK_FIXTURES) + "/" + std::string(rel); }

// Roots of one fixture situation; the fixed paths point nowhere, so no
// program or file of the machine running the tests takes part.
inline HostPaths fixturePaths(std::string_view situation) {
    HostPaths p;
    p.proc = fixture(std::string(situation) + "/proc");
    p.sys = fixture(std::string(situation) + "/sys");
    p.etc = fixture(std::string(situation) + "/etc");
    p.lsbReleaseBin = "/nonexistent/usr/bin/lsb_release";
    p.raspiConfig = "/nonexistent/usr/bin/raspi-config";
    p.lxcVersion = "/nonexistent/usr/bin/lxc-version";
    p.kernelHostname = "/nonexistent/proc/sys/kernel/hostname";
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
    void mkdir(const std::string& rel) const { std::filesystem::create_directories(std::filesystem::path(root_) / rel); }
    void remove(const std::string& rel) const { std::filesystem::remove_all(std::filesystem::path(root_) / rel); }
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }
    const std::string& root() const { return root_; }

    // proc, sys and etc below this tree; fixed paths nowhere.
    HostPaths paths() const {
        HostPaths p = fixturePaths("unused");
        p.proc = path("proc");
        p.sys = path("sys");
        p.etc = path("etc");
        return p;
    }

private:
    std::string root_;
};

// Sets (or, with nullopt, unsets) a variable for the life of the guard.
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~EnvGuard() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace vesk::hoststats::testing
