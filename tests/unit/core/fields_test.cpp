/*
 * Checks that a line splits into the same fields whether it is taken whole or walked one field at
 * a time. Each row goes through both ways and is held against one expected list, so the two cannot
 * drift apart.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "core/fields.h"

using namespace vesk;

TEST(SplitFields, RunsOfAnySpaceSeparate) {
    struct Row {
        std::string_view line;
        std::vector<std::string_view> want;
    };
    const Row rows[] = {
        {"", {}},
        {" \t ", {}},
        {"one", {"one"}},
        {"  lo:  1 2\t\t3  ", {"lo:", "1", "2", "3"}},
        {"a\vb\fc\rd\ne", {"a", "b", "c", "d", "e"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(splitFields(row.line), row.want);
        // nextField walks the same fields, then gives an empty one.
        std::vector<std::string_view> walked;
        // nextField moves this view past the field it returns, so the walk needs its own copy and
        // row.line stays intact.
        std::string_view rest = row.line;
        for (auto f = nextField(rest); !f.empty(); f = nextField(rest)) walked.push_back(f);
        EXPECT_EQ(walked, row.want);
        EXPECT_TRUE(nextField(rest).empty());
    }
}
