/*
 * Checks the memory figures derived from lines in the form of the kernel's meminfo file. Parsing
 * and finishing are two steps: the first collects the values or returns an error, the second
 * derives used, cached, available and the percentage, given the zone watermark pages and the page
 * size. Most tests run both through one helper, starting from a small set of base lines and adding
 * the lines that matter to the case. Sizes go in as kB and come out as bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "hoststats/meminfo.h"

using namespace vesk;
using namespace vesk::hoststats;

namespace {

// The figures expected below are worked out from these values, so a change here shifts the results
// of most tables in the tests that follow.
std::vector<std::string> baseLines() {
    return {"MemTotal:           1000 kB", "MemFree:             400 kB", "Buffers:             100 kB",
            "Cached:              200 kB", "SReclaimable:         50 kB"};
}

// The first argument is a copy, so the caller's lines stay as they were. Additions go to the end,
// where a repeated key replaces the earlier value.
std::vector<std::string> plus(std::vector<std::string> lines, std::initializer_list<std::string> more) {
    lines.insert(lines.end(), more);
    return lines;
}

// Returns a parse error unchanged, before the finishing step. Leaving out zoneLowPages stands for
// an unreadable zone file, which differs from a watermark of 0.
Result<VirtualMemory> fromLines(const std::vector<std::string>& lines,
                                std::optional<std::uint64_t> zoneLowPages = std::nullopt) {
    auto f = parseMeminfo(lines);
    if (!f) return f.error();
    return finishVirtualMemory(f.value(), zoneLowPages, 4096);
}

}  // namespace

TEST(VirtualMemory, BaseFileGivesEveryFigure) {
    VirtualMemory want;
    want.total = 1024000;
    want.free = 409600;
    // In kB: used is 1000 − 400 − 100 − 250 = 250, which is 25 percent of the total, and available
    // is free plus cached, 400 + 250 = 650, or 665600 bytes.
    want.buffers = 102400;
    want.cached = 256000;  // Cached plus SReclaimable
    want.sreclaimable = 51200;
    want.used = 256000;
    want.usedPercent = 25;
    want.available = 665600;
    auto got = fromLines(baseLines());
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(got.value(), want);
}

TEST(VirtualMemory, Available) {
    const std::vector<std::string> filePages = {"Active(file):   100 kB", "Inactive(file): 100 kB"};
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        std::optional<std::uint64_t> zoneLowPages;
        std::uint64_t want;
    };
    // The watermark is 10 pages × 4096 = 40960. It is taken off free memory in full, but off page
    // cache and reclaimable memory by at most half of each: 368640 + 163840 + 25600 = 558080. With
    // 1000 pages the halves apply, and free minus watermark goes below zero in unsigned
    // arithmetic.
    const Row rows[] = {
        {"reported by the kernel", plus(baseLines(), {"MemAvailable: 700 kB"}), 10, 716800},
        {"reported even with file pages", plus(plus(baseLines(), {"MemAvailable: 700 kB"}), {filePages[0], filePages[1]}), 10, 716800},
        // watermark 40960; page cache 204800 - 40960; reclaimable 51200 - 25600.
        {"estimated from the zone watermarks", plus(baseLines(), {filePages[0], filePages[1]}), 10, 558080},
        {"zone file unreadable", plus(baseLines(), {filePages[0], filePages[1]}), std::nullopt, 665600},
        {"no file-page lines: free + cached", baseLines(), 10, 665600},
        {"one file-page line is not enough", plus(baseLines(), {filePages[0]}), 10, 665600},
        {"no watermark: nothing held back", plus(baseLines(), {filePages[0], filePages[1]}), 0, 409600 + 204800 + 51200},
        {"large watermark: half held back", plus(baseLines(), {filePages[0], filePages[1]}), 1000,
         std::uint64_t(409600) - 4096000 + 102400 + 25600 /* wraps below 0, no floor */},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto got = fromLines(r.lines, r.zoneLowPages);
        ASSERT_TRUE(got.ok()) << got.error().text;
        EXPECT_EQ(got.value().available, r.want);
    }
}

TEST(VirtualMemory, NeedsZoneWatermarksOnlyWithoutMemAvailable) {
    auto with = parseMeminfo(plus(baseLines(), {"Active(file): 1 kB", "Inactive(file): 1 kB"}));
    ASSERT_TRUE(with.ok());
    EXPECT_TRUE(needsZoneWatermarks(with.value()));
    auto reported = parseMeminfo(plus(baseLines(), {"Active(file): 1 kB", "Inactive(file): 1 kB", "MemAvailable: 1 kB"}));
    ASSERT_TRUE(reported.ok());
    EXPECT_FALSE(needsZoneWatermarks(reported.value()));
    // Without an SReclaimable line the estimate is not wanted, even though both file-page lines
    // are there.
    auto noSlab = parseMeminfo({"Active(file): 1 kB", "Inactive(file): 1 kB"});
    ASSERT_TRUE(noSlab.ok());
    EXPECT_FALSE(needsZoneWatermarks(noSlab.value()));
}

TEST(VirtualMemory, KeysAndValues) {
    struct Row {
        const char* name;
        std::vector<std::string> extra;
        // A pointer to member lets each row name the one field it checks, read below with ".*".
        std::uint64_t VirtualMemory::*member;
        std::uint64_t want;
    };
    // Values are multiplied by 1024 except for the two huge page counts. Lines that do not split
    // into exactly one key and one value leave the earlier value standing.
    const Row rows[] = {
        {"huge page count not multiplied", {"HugePages_Total:      16"}, &VirtualMemory::hugePagesTotal, 16},
        {"free huge pages not multiplied", {"HugePages_Free:        3"}, &VirtualMemory::hugePagesFree, 3},
        {"huge page size in bytes", {"Hugepagesize:       2048 kB"}, &VirtualMemory::hugePageSize, 2097152},
        {"shmem is shared", {"Shmem: 7 kB"}, &VirtualMemory::shared, 7168},
        {"committed", {"Committed_AS: 2 kB"}, &VirtualMemory::committedAS, 2048},
        {"later line overwrites", {"Dirty: 1 kB", "Dirty: 2 kB"}, &VirtualMemory::dirty, 2048},
        {"two colons skipped", {"Dirty: 1 kB", "Dirty: 5: kB"}, &VirtualMemory::dirty, 1024},
        {"no colon skipped", {"Dirty: 1 kB", "Dirty 5 kB"}, &VirtualMemory::dirty, 1024},
        {"letter case matters", {"dirty: 5 kB"}, &VirtualMemory::dirty, 0},
        {"unknown key with bad value ignored", {"DirectMap4k: 12x kB"}, &VirtualMemory::free, 409600},
        {"blank around the key", {"  Mapped  :  3 kB  "}, &VirtualMemory::mapped, 3072},
        {"every kB removed", {"Mapped: 3 kB kB"}, &VirtualMemory::mapped, 3072},
        {"wired always 0", {"Wired: 5 kB"}, &VirtualMemory::wired, 0},
        {"laundry always 0", {"Laundry: 5 kB"}, &VirtualMemory::laundry, 0},
        {"used without floor", {"MemFree: 2000 kB"}, &VirtualMemory::used,
         std::uint64_t(1024000) - 2048000 - 102400 - 256000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto lines = baseLines();
        lines.insert(lines.end(), r.extra.begin(), r.extra.end());
        auto got = fromLines(lines);
        ASSERT_TRUE(got.ok()) << got.error().text;
        EXPECT_EQ(got.value().*r.member, r.want);
    }
}

TEST(VirtualMemory, BadValueOfKnownKeyIsTheError) {
    struct Row { const char* name; std::string line; std::string want; };
    // Only "kB" and surrounding blanks are removed before parsing, so "5 MB" reaches the number
    // parser whole. A bad value fails here because its key is known; for an unknown key it is
    // ignored.
    const Row rows[] = {
        {"letters", "MemFree: 12x kB", "strconv.ParseUint: parsing \"12x\": invalid syntax"},
        {"empty value", "Buffers:", "strconv.ParseUint: parsing \"\": invalid syntax"},
        {"unit other than kB", "Cached: 5 MB", "strconv.ParseUint: parsing \"5 MB\": invalid syntax"},
        {"too large", "MemTotal: 18446744073709551616 kB",
         "strconv.ParseUint: parsing \"18446744073709551616\": value out of range"},
        {"file-page key counts", "Inactive(file): -1 kB", "strconv.ParseUint: parsing \"-1\": invalid syntax"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto got = fromLines(plus(baseLines(), {r.line}));
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().text, r.want);
    }
}

TEST(VirtualMemory, EmptyFileGivesZerosAndUndefinedPercent) {
    auto got = fromLines({});
    ASSERT_TRUE(got.ok());
    // A total of 0 makes the percentage 0 / 0, which is NaN. NaN is not equal even to itself, so
    // it is checked alone and then set to 0 before the whole struct is compared.
    EXPECT_TRUE(std::isnan(got.value().usedPercent));
    VirtualMemory rest = got.value();
    rest.usedPercent = 0;
    EXPECT_EQ(rest, VirtualMemory{});
}
