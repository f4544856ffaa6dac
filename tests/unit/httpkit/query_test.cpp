/*
 * Checks how the parts of a request are read. makeRequest splits the target into a decoded path
 * and a raw query, parseQuery turns such a query into decoded pairs, and firstValue and findHeader
 * look up a name in the results. A malformed escape costs a query only the piece it is in, but
 * makes makeRequest fail when it is in the path. Query names are compared with their case, header
 * names without it. The last test covers which Transfer-Encoding values count as readable.
 */
#include "httpkit/query.h"

#include <gtest/gtest.h>

#include "httpkit/request.h"

namespace vesk::httpkit {
namespace {

struct QueryRow {
    const char* name;
    const char* raw;
    std::vector<QueryParam> want;
};

TEST(ParseQuery, Table) {
    // Pieces are split at "&" and at their first "=" before anything is decoded, so "a=b=c" gives
    // the value "b=c". A skipped piece leaves no trace: "key=%zz&key=ok" yields just "ok", which
    // then is the first value of "key".
    const QueryRow rows[] = {
        {"empty", "", {}},
        {"one pair", "key=abc", {{"key", "abc"}}},
        {"order kept, duplicates kept", "b=1&a=2&b=3", {{"b", "1"}, {"a", "2"}, {"b", "3"}}},
        {"no equals sign is an empty value", "key", {{"key", ""}}},
        {"empty value", "key=", {{"key", ""}}},
        {"empty name", "=x", {{"", "x"}}},
        {"empty pieces skipped", "&&a=1&&", {{"a", "1"}}},
        {"semicolon piece skipped", "a=1;b=2&c=3", {{"c", "3"}}},
        {"semicolon in name skipped", "k;=1&d=4", {{"d", "4"}}},
        {"malformed escape in value skipped", "key=%zz&key=ok", {{"key", "ok"}}},
        {"malformed escape in name skipped", "k%2=1&x=2", {{"x", "2"}}},
        {"escape cut short at end", "a=%4", {}},
        {"lone percent", "a=%", {}},
        {"plus is a blank", "host=a+b", {{"host", "a b"}}},
        {"escaped plus stays plus", "host=a%2Bb", {{"host", "a+b"}}},
        {"escaped blank", "key=sek%20", {{"key", "sek "}}},
        {"escapes any byte, either case", "a=%ff%FF%00", {{"a", std::string("\xff\xff\0", 3)}}},
        {"escaped name", "%6bey=v", {{"key", "v"}}},
        {"only first equals splits", "a=b=c", {{"a", "b=c"}}},
        {"names keep case", "KEY=1&key=2", {{"KEY", "1"}, {"key", "2"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseQuery(row.raw), row.want);
    }
}

TEST(ParseQuery, FirstValueWins) {
    auto params = parseQuery("key=first&key=second&KEY=upper");
    EXPECT_EQ(firstValue(params, "key"), "first");
    EXPECT_EQ(firstValue(params, "KEY"), "upper");
    // A missing name gives an empty value, so callers can't tell it from "key=" by this result.
    EXPECT_EQ(firstValue(params, "Key"), "");
    EXPECT_EQ(firstValue(params, "missing"), "");
}

struct TargetRow {
    const char* name;
    const char* target;
    // When false, makeRequest must fail, and the path and query of the row aren't looked at.
    bool ok;
    const char* path;
    const char* rawQuery;
};

TEST(MakeRequest, TargetTable) {
    // The "?" is looked for before decoding, so "/st%3Fat?x=1" has the path "/st?at" and the query
    // "x=1". A plus is a blank only in queries and stays in paths. The absolute form drops scheme
    // and host; with nothing after the host the path is empty, not "/".
    const TargetRow rows[] = {
        {"plain", "/stat", true, "/stat", ""},
        {"query kept raw", "/stat?key=a%20b&x", true, "/stat", "key=a%20b&x"},
        {"path decoded", "/%73tat", true, "/stat", ""},
        {"plus stays in paths", "/a+b", true, "/a+b", ""},
        {"not cleaned", "//stat/./..", true, "//stat/./..", ""},
        {"encoded slash decoded", "/stat%2F", true, "/stat/", ""},
        {"question mark only", "/stat?", true, "/stat", ""},
        {"second question mark in query", "/stat?a=?", true, "/stat", "a=?"},
        {"encoded question mark in path", "/st%3Fat?x=1", true, "/st?at", "x=1"},
        {"absolute form", "http://example.com/stat?k=1", true, "/stat", "k=1"},
        {"absolute form without path", "http://example.com", true, "", ""},
        {"asterisk", "*", true, "*", ""},
        {"malformed path escape", "/st%zzat", false, "", ""},
        {"escape cut short", "/stat%4", false, "", ""},
        {"relative", "stat", false, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto got = makeRequest("GET", row.target, {});
        ASSERT_EQ(got.ok(), row.ok);
        if (!row.ok) continue;
        EXPECT_EQ(got.value().path, row.path);
        EXPECT_EQ(got.value().rawQuery, row.rawQuery);
        // The target keeps the bytes that were sent, escapes and host included, next to the
        // decoded path.
        EXPECT_EQ(got.value().target, row.target);
    }
}

TEST(Headers, FirstOccurrenceAnyCase) {
    std::vector<Header> headers = {{"KEY", "first"}, {"key", "second"}, {"Host", "h"}};
    // The result is a pointer, null for a missing header, so an empty header and a missing one can
    // be told apart.
    ASSERT_NE(findHeader(headers, "key"), nullptr);
    EXPECT_EQ(*findHeader(headers, "key"), "first");
    EXPECT_EQ(*findHeader(headers, "Key"), "first");
    EXPECT_EQ(findHeader(headers, "Authorization"), nullptr);
    // The first letter and the one after a hyphen become upper case, all others lower case.
    EXPECT_EQ(canonicalHeaderName("content-TYPE"), "Content-Type");
    EXPECT_EQ(canonicalHeaderName("KEY"), "Key");
}

}  // namespace
}  // namespace vesk::httpkit

namespace vesk::httpkit {
namespace {

TEST(TransferEncodingIsReadable, OnlyNoCodingOrASingleChunked) {
    struct Row {
        const char* name;
        // No value means that the header is absent, which is readable; an empty string is a header
        // that names no coding, which is not.
        std::optional<std::string> joined;
        bool want;
    };
    // Elements are split at commas, trimmed, and dropped when empty: " ,Chunked\t, " leaves the
    // single element "Chunked". Exactly one must remain and equal "chunked" in any case, so a
    // repeated coding or a parameter is refused.
    const Row rows[] = {
        {"absent", std::nullopt, true},
        {"chunked", "chunked", true},
        {"any case, spaces and empty elements", " ,Chunked\t, ", true},
        {"present but empty", "", false},
        {"unknown coding", "gzip", false},
        {"identity", "identity", false},
        {"a name that only contains chunked", "xchunked", false},
        {"chunked twice", "chunked, chunked", false},
        {"chunked twice on two lines", "chunked,chunked", false},
        {"chunked not last", "chunked, gzip", false},
        {"a coding before chunked", "gzip, chunked", false},
        {"parameters", "chunked;q=1", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(transferEncodingIsReadable(r.joined), r.want);
    }
}

}  // namespace
}  // namespace vesk::httpkit
