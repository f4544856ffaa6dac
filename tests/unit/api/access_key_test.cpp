/*
 * Checks that an exact match of either supplied key admits a request, and that keys are masked
 * before they are printed. Two tables feed the comparison and the formatted line, and a direct
 * test covers the mask itself. Each row's name goes into a scoped trace, so a failure names its
 * row and later rows still run.
 */
#include "api/access_key.h"

#include <gtest/gtest.h>

namespace vesk::api {
namespace {

struct KeyRow {
    const char* name;
    // Held as std::string because some rows carry a NUL inside the key, which a C string would cut
    // short.
    std::string headerKey;
    std::string queryKey;
    std::string configured;
    bool want;
};

TEST(KeyIsRight, Table) {
    // An absent key arrives as empty text and is still compared: with nothing configured, header
    // "x" and query "" pass through the query, while "x" and "y" match nothing and are refused.
    const KeyRow rows[] = {
        {"empty configured, no keys", "", "", "", true},
        {"empty configured, header only (empty query matches)", "x", "", "", true},
        {"empty configured, query only (empty header matches)", "", "x", "", true},
        {"empty configured, both given", "x", "y", "", false},
        {"header right", "sek", "", "sek", true},
        {"query right", "", "sek", "sek", true},
        {"header wrong, query right", "bad", "sek", "sek", true},
        {"header right, query wrong", "sek", "bad", "sek", true},
        {"both wrong", "bad", "worse", "sek", false},
        {"none given", "", "", "sek", false},
        {"trailing blank differs", "", "sek ", "sek", false},
        {"prefix is not enough", "se", "", "sek", false},
        {"longer is not enough", "sekk", "", "sek", false},
        {"case matters", "SEK", "", "sek", false},
        {"binary bytes compared whole", std::string("s\0k", 3), "", std::string("s\0k", 3), true},
        {"embedded NUL differs", std::string("s\0", 2), "", "s", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(keyIsRight(row.headerKey, row.queryKey, row.configured), row.want);
    }
}

struct LineRow {
    const char* name;
    const char* format;
    const char* headerKey;
    const char* queryKey;
    const char* configured;
    const char* want;
};

TEST(KeyLine, Table) {
    const char* gate = "请求密钥: [%s], 查询密钥: [%s], 配置密钥: [%s]\n";
    const char* stat = "请求头密钥: [%s], 查询密钥: [%s], 配置密钥: [%s]\n";
    // Set keys become "***" and empty ones stay empty, so the line tells which were given without
    // showing their length.
    const LineRow rows[] = {
        {"gate, header and configured", gate, "sek", "", "sek", "请求密钥: [***], 查询密钥: [], 配置密钥: [***]\n"},
        {"gate, nothing set", gate, "", "", "", "请求密钥: [], 查询密钥: [], 配置密钥: []\n"},
        {"stat, query only", stat, "", "q", "", "请求头密钥: [], 查询密钥: [***], 配置密钥: []\n"},
        {"key holding a placeholder is not expanded", gate, "%s", "%s%s", "x",
         "请求密钥: [***], 查询密钥: [***], 配置密钥: [***]\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string got = keyLine(row.format, row.headerKey, row.queryKey, row.configured);
        EXPECT_EQ(got, row.want);
    }
}

TEST(ShownKey, NeverTheKey) {
    EXPECT_EQ(shownKey("secret"), "***");
    EXPECT_EQ(shownKey("***"), "***");
    EXPECT_EQ(shownKey(""), "");
}

}  // namespace
}  // namespace vesk::api
