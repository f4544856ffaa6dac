// Allocation failures on the reading paths: the n-th allocation fails, for
// n = 0, 1, 2, ... until a run needs fewer, so every path that can run out
// of memory is taken once. No descriptor may leak and no child may be left
// unreaped on any of them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "host_fixture_tree.h"
#include "hoststats/command.h"
#include "hoststats/read_file.h"

namespace {

// Allocations left before one fails; negative: none fails. Only the test
// thread allocates while it is armed.
std::atomic<long> g_allocationsLeft{-1};

}  // namespace

// Replaces the global allocation functions of this test binary only. g++
// sees free() on what the replaced new returned and calls it a mismatch;
// malloc and free are this pair's own.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
    long left = g_allocationsLeft.load(std::memory_order_relaxed);
    if (left == 0) {
        g_allocationsLeft.store(-1);  // one failure per run; cleanup may allocate
        throw std::bad_alloc();
    }
    if (left > 0) g_allocationsLeft.store(left - 1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace vesk::hoststats;
using namespace vesk::hoststats::testing;

namespace {

int openDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int n = 0;
    while (::readdir(dir)) ++n;
    ::closedir(dir);
    return n;
}

bool noChildLeft() {
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Runs `body` with the n-th allocation failing, for every n it reaches.
template <class Body, class Check>
void failEachAllocation(Body body, Check check) {
    for (long n = 0; n < 10000; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        bool failed = false;
        g_allocationsLeft.store(n);
        try {
            body();
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        g_allocationsLeft.store(-1);
        check();
        if (!failed) return;  // the body needs fewer: every path was tried
    }
    ADD_FAILURE() << "the body never ran out of allocations to fail";
}

}  // namespace

TEST(AllocationFailure, ReadingAHostFileLeaksNoDescriptor) {
    // Large enough for several reads and the content's growth.
    TempTree tree({{"proc/meminfo", std::string(100000, 'm') + "\n"}});
    const int before = openDescriptors();
    failEachAllocation([&] { readLines(tree.path("proc/meminfo")); },
                       [&] { EXPECT_EQ(openDescriptors(), before); });
}

TEST(AllocationFailure, RunningACommandReapsItAndLeaksNoDescriptor) {
    const int before = openDescriptors();
    failEachAllocation(
        [] {
            CommandLine c;
            c.name = "lsb_release";
            c.searchPath = fixture("bin-lsb-prints");
            c.mergeStderr = true;
            runCommand(c);
        },
        [&] {
            EXPECT_TRUE(noChildLeft());
            EXPECT_EQ(openDescriptors(), before);
        });
}
