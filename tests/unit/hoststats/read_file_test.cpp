// Host files that are not plain files: a FIFO or a device under a host
// root must neither hang a snapshot nor exhaust it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host_fixture_tree.h"
#include "hoststats/read_file.h"

using namespace vesk::hoststats;
using namespace vesk::hoststats::testing;

namespace {

// After a second, writes "late\n" into the FIFO (opening it if `fd` is not
// given) and closes it: a reader that waited gets that, one that did not
// wait has returned long before. Keeps a wrong reader bounded.
std::thread lateWriter(const std::string& path, int fd) {
    return std::thread([path, fd] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        int w = fd >= 0 ? fd : ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w < 0) return;  // no reader: nobody waited
        [[maybe_unused]] ssize_t n = ::write(w, "late\n", 5);
        ::close(w);
    });
}

}  // namespace

TEST(ReadWhole, FifoGivesWhatItHasWithoutWaiting) {
    struct Row {
        const char* name;
        bool writerOpen;  // a writer holds the FIFO open and writes nothing
    };
    const Row rows[] = {{"no writer", false}, {"silent writer", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempTree tree;
        tree.mkdir("proc/net");
        const std::string path = tree.path("proc/net/dev");
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        int writer = r.writerOpen ? ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
        std::thread late = lateWriter(path, writer);
        auto got = readWhole(path);
        late.join();
        ASSERT_TRUE(got.ok()) << got.error().text;
        EXPECT_EQ(got.value(), "");
    }
}

TEST(ReadWhole, StopsAtItsLimit) {
    struct Row {
        const char* name;
        std::string path;
        std::size_t want;
    };
    TempTree tree;
    // A sparse file past the limit stands for one that never ends.
    const std::string big = tree.path("big");
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(kMaxFileBytes) + 4096), 0);
    ::close(fd);
    const Row rows[] = {
        {"file past the limit", big, kMaxFileBytes},
        {"device that never ends", "/dev/zero", kMaxFileBytes},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto got = readWhole(r.path);
        ASSERT_TRUE(got.ok()) << got.error().text;
        EXPECT_EQ(got.value().size(), r.want);
    }
}

TEST(Lines, SplitAtNewlinesAndOutliveTheirSource) {
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string_view> want;
    };
    const Row rows[] = {
        {"empty", "", {}},
        {"torn last line dropped", "a\nb", {"a"}},
        {"empty lines and a carriage return kept", "\n\nx\r\n", {"", "", "x\r"}},
        // Short enough to sit inside a string object: the views must not
        // point into a copy that has gone.
        {"short text", "ab\n", {"ab"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Lines copy;
        {
            Lines lines(row.text);
            std::optional<Lines> moved(std::move(lines));
            copy = *moved;
        }
        EXPECT_EQ(std::vector<std::string_view>(copy.begin(), copy.end()), row.want);
    }
    // Lines given one by one stay as given, a newline inside one included.
    const std::vector<std::string> given{"one\ntwo", "", "three"};
    const Lines kept(given);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0], "one\ntwo");
    EXPECT_EQ(kept[1], "");
    EXPECT_EQ(kept[2], "three");
}
