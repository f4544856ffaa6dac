// What differs on the 32-bit router targets: floating-point digits through
// soft-float arithmetic (compiler-rt's, on MIPS without an FPU), 64-bit
// counters in 32-bit registers, file offsets, statfs sizes and time past 2038
// (musl and glibc with _TIME_BITS=64). Every input is parsed from
// text at run time, so the compiler cannot fold the answer in advance and the
// target's own arithmetic is what gets checked.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "core/errno_text.h"
#include "core/parse_number.h"
#include "json/json.h"

using namespace vesk;

namespace {

double num(const char* text) {
    auto p = parseDouble(text);
    EXPECT_TRUE(p.ok()) << text;
    return p ? p.value() : 0;
}

std::uint64_t u64(const char* text) {
    auto p = parseU64(text);
    EXPECT_TRUE(p.ok()) << text;
    return p ? p.value() : 0;
}

std::string shortest(double x) {
    std::string out;
    json::appendDouble(out, x);
    return out;
}

}  // namespace

TEST(Target, DoublesKeepShortestRoundTripDigits) {
    struct Row { const char* name; double in; std::string want; };
    const Row rows[] = {
        {"busy fraction just below 0.4", num("0.3999999999999986"), "0.3999999999999986"},
        {"busy fraction just above 0.8", num("0.8000000000000007"), "0.8000000000000007"},
        {"integer beyond 2^53", num("123456789012345678"), "123456789012345680"},
        {"exponent form from 1e21", num("1e21"), "1e+21"},
        {"exponent form below 1e-6", num("9.9e-7"), "9.9e-7"},
        {"percentage as used / total * 100", num("1") / num("3") * 100, "33.33333333333333"},
        {"one third of 100", num("100") / num("3"), "33.333333333333336"},
        {"rate of a 64-bit byte delta", double(u64("6000000000") - u64("1000000000")) / num("0.5"),
         "10000000000"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(shortest(r.in), r.want);
    }
}

TEST(Target, SixtyFourBitCountersDoNotTruncate) {
    struct Row { const char* name; std::uint64_t got; std::uint64_t want; };
    const Row rows[] = {
        {"counter delta across the wrap", u64("10") - u64("18446744073709551610"), 16},
        {"kibibytes to bytes past 4 GiB", u64("16777216") * 1024, 17179869184ULL},
        {"division by a block size", u64("18446744073709551615") / u64("1024"),
         18014398509481983ULL},
        {"remainder", u64("18446744073709551615") % u64("1000"), 615},
        {"double above INT64_MAX to unsigned", std::uint64_t(num("1e19")),
         10000000000000000000ULL},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.got, r.want);
    }
    EXPECT_EQ(json::encode(json::Value(u64("18446744073709551615"))).value(),
              "18446744073709551615");
    EXPECT_EQ(json::encode(json::Value(std::int64_t(-u64("4294967297")))).value(), "-4294967297");
}

TEST(Target, FileOffsetsReachBeyondFourGiB) {
    std::string path = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    path += "/vesk-target-XXXXXX";
    int fd = ::mkstemp(path.data());
    ASSERT_GE(fd, 0) << errnoText(errno);
    ::unlink(path.c_str());
    EXPECT_GE(sizeof(off_t), 8u);
    // A sparse file: no data blocks are written.
    const off_t five = off_t(u64("5")) << 30;
    EXPECT_EQ(::ftruncate(fd, five), 0) << errnoText(errno);
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(std::uint64_t(st.st_size), 5368709120ULL);
    EXPECT_EQ(std::uint64_t(::lseek(fd, 0, SEEK_END)), 5368709120ULL);
    ::close(fd);
}

TEST(Target, StatfsCountsAreSixtyFourBit) {
    struct statfs st {};
    // Block counts of a multi-terabyte disk overflow 32 bits.
    EXPECT_GE(sizeof st.f_blocks, 8u);
    EXPECT_GE(sizeof st.f_bavail, 8u);
    ASSERT_EQ(::statfs("/", &st), 0) << errnoText(errno);
    EXPECT_GT(std::uint64_t(st.f_blocks), 0u);
}

TEST(Target, TimesAfter2038) {
    EXPECT_GE(sizeof(std::time_t), 8u);
    // 2040-01-01T00:00:00Z, beyond a 32-bit time_t.
    const std::time_t t = std::time_t(u64("2208988800"));
    std::tm tm{};
    ASSERT_NE(::gmtime_r(&t, &tm), nullptr);
    EXPECT_EQ(tm.tm_year + 1900, 2040);
    EXPECT_EQ(tm.tm_mon, 0);
    EXPECT_EQ(tm.tm_mday, 1);
    EXPECT_EQ(tm.tm_hour, 0);
}
