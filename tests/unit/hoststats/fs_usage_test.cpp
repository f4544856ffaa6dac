/*
 * Checks the arithmetic that turns raw block counts into byte figures and a percentage, then the
 * reader that takes its counts from the running system. The table needs no filesystem, so its
 * results are exact. The live reading of "/" can only be held to relations between its figures,
 * and a missing path must give an error instead of zeros.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>

#include "hoststats/fs_usage.h"

using namespace vesk::hoststats;

TEST(ComputeFsUsage, FiguresFromStatfsCounts) {
    struct Row { const char* name; StatfsCounts in; FsUsage want; };
    // With 4096-byte blocks the first row gives 100 × 4096 = 409600 total, 30 × 4096 = 122880 free
    // and (100 − 40) × 4096 = 245760 used. The same blocks with 6 free nodes out of 5 give used 0.
    const Row rows[] = {
        // 100 blocks, 40 free of which 10 reserved: used 60, free 30,
        // total 100 > used + free. Percentages are written out as used ÷
        // (used + free) × 100 gives them in double precision, so another
        // order of the operations (66.66666666666667) is caught.
        {"reserved blocks", {100, 40, 30, 1000, 500, 4096},
         {409600, 122880, 245760, 66.66666666666666}},
        {"one seventh", {7, 6, 6, 1, 1, 1}, {7, 6, 1, 14.285714285714285}},
        {"no reserve", {8, 2, 2, 10, 1, 1024}, {8192, 2048, 6144, 75.0}},
        {"more free nodes than nodes", {100, 40, 30, 5, 6, 4096}, {409600, 122880, 0, 0.0}},
        {"zero sized", {0, 0, 0, 0, 0, 4096}, {0, 0, 0, 0.0}},
        {"full, nothing free", {10, 0, 0, 1, 1, 512}, {5120, 0, 5120, 100.0}},
        {"sixty-four bit", {UINT64_C(1) << 40, 0, 0, 1, 0, 1 << 20},
         {UINT64_C(1) << 60, 0, UINT64_C(1) << 60, 100.0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FsUsage got = computeFsUsage(r.in);
        EXPECT_EQ(got.total, r.want.total);
        EXPECT_EQ(got.free, r.want.free);
        EXPECT_EQ(got.used, r.want.used);
        // Compared exactly, without a tolerance; 17 digits tell neighbouring doubles apart in the
        // failure text.
        EXPECT_EQ(got.usedPercent, r.want.usedPercent) << std::setprecision(17) << got.usedPercent;
    }
}

TEST(ReadFsUsage, RootHasASizeAndAMissingPathFails) {
    auto root = readFsUsage("/");
    ASSERT_TRUE(root.ok()) << root.error().text;
    EXPECT_GT(root.value().total, 0u);
    EXPECT_GE(root.value().total, root.value().free);

    auto missing = readFsUsage("/vesk-no-such-dir/x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text, "no such file or directory");
}
