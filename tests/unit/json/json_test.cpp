/*
 * Compares the output of encode byte for byte with expected JSON, over tables of small value
 * trees. The trees are built through set and push, so how members are stored is tested together
 * with how they are written. Maps come out sorted by name and records in the order their names
 * were first set, while one number that is not finite makes the whole call fail.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vesk::json {
namespace {

// Sets the members in the order given, so a row can list them unsorted and leave the sorting to
// the code under test.
Value mapOf(std::initializer_list<std::pair<const char*, Value>> members) {
    Value v = Value::map();
    for (const auto& [name, value] : members) v.set(name, value);
    return v;
}

// Differs from mapOf only in starting from a record, for which the order of the arguments is the
// order expected in the output.
Value recordOf(std::initializer_list<std::pair<const char*, Value>> members) {
    Value v = Value::record();
    for (const auto& [name, value] : members) v.set(name, value);
    return v;
}

Value listOf(std::initializer_list<Value> items) {
    Value v = Value::list();
    for (const auto& item : items) v.push(item);
    return v;
}

struct EncodeRow {
    const char* name;
    Value input;
    std::string want;
};

TEST(JsonEncode, Table) {
    const EncodeRow rows[] = {
        {"envelope", mapOf({{"success", true}, {"data", "ok"}}), R"({"data":"ok","success":true})"},
        {"map sorted by bytes", mapOf({{"b", 1}, {"a", 2}, {"B", 3}}), R"({"B":3,"a":2,"b":1})"},
        {"prefix first", mapOf({{"aa", 1}, {"a", 2}}), R"({"a":2,"aa":1})"},
        {"non-ASCII names after ASCII", mapOf({{"\xc3\xa9", 1}, {"z", 2}}), "{\"z\":2,\"\xc3\xa9\":1}"},
        {"record keeps declared order", recordOf({{"total", 0}, {"free", ""}, {"list", Value::list()}}),
         R"({"total":0,"free":"","list":[]})"},
        {"map member names escaped", mapOf({{"<", 1}}), R"({"\u003c":1})"},
        {"absent", Value(), "null"},
        {"absent member", mapOf({{"disks", Value()}}), R"({"disks":null})"},
        {"empty list", Value::list(), "[]"},
        {"empty map", Value::map(), "{}"},
        {"list in order", listOf({3, "x", false, Value()}), R"([3,"x",false,null])"},
        {"nested", mapOf({{"m", mapOf({{"y", listOf({Value::map()})}, {"x", 1.5}})}}),
         R"({"m":{"x":1.5,"y":[{}]}})"},
        {"true", true, "true"},
        {"false", false, "false"},
        {"int negative", -3, "-3"},
        {"int32 min", std::int64_t(-2147483648LL), "-2147483648"},
        {"int64 min", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {"uint64 max", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {"uint64 zero", std::uint64_t(0), "0"},
        {"float 50", 50.0, "50"},
        {"float 0.5", 0.5, "0.5"},
        {"float 12.34", 12.34, "12.34"},
        {"float 0.1", 0.1, "0.1"},
        {"float third of 100", 100.0 / 3.0, "33.333333333333336"},
        {"float 100", 100.0, "100"},
        {"float 1e-6 plain", 1e-6, "0.000001"},
        {"float 9.9e-7 exponent", 9.9e-7, "9.9e-7"},
        {"float 1e-7", 1e-7, "1e-7"},
        {"float 1.2345e-7", 0.00000012345, "1.2345e-7"},
        {"float 1e-10", 1e-10, "1e-10"},
        {"float 1e20 plain", 1e20, "100000000000000000000"},
        {"float 1e21 exponent", 1e21, "1e+21"},
        {"float 1.5e300", 1.5e300, "1.5e+300"},
        {"float 123456789012345678", 123456789012345678.0, "123456789012345680"},
        {"float zero", 0.0, "0"},
        {"float negative zero", -0.0, "-0"},
        {"float negative", -2.25, "-2.25"},
        {"float negative tiny", -1e-7, "-1e-7"},
        {"float smallest subnormal", 5e-324, "5e-324"},
        {"float max", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {"string plain", "abc", R"("abc")"},
        {"string empty", "", R"("")"},
        {"string html", "a < b & c > d", R"("a \u003c b \u0026 c \u003e d")"},
        {"string quote and backslash", "\"\\", R"("\"\\")"},
        {"string short escapes", "\n\t\r\b\f", R"("\n\t\r\b\f")"},
        {"string control bytes", std::string("\x01\x1b\x1f", 3), R"("\u0001\u001b\u001f")"},
        {"string NUL", std::string("a\0b", 3), R"("a\u0000b")"},
        {"string slash and DEL unchanged", "/\x7f", "\"/\x7f\""},
        {"string line separators", "\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        {"string Chinese raw", "获取系统状态失败", "\"获取系统状态失败\""},
        {"string four-byte character raw", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        {"string 0xFF between letters", "a\xff" "b", R"("a\ufffdb")"},
        {"string lone continuation bytes", "\x80\x80", R"("\ufffd\ufffd")"},
        {"string truncated sequence then ASCII", "\xe4\xb8" "A", R"("\ufffd\ufffdA")"},
        {"string truncated at end", "\xe4\xb8", R"("\ufffd\ufffd")"},
        {"string overlong", "\xc0\xaf", R"("\ufffd\ufffd")"},
        {"string overlong three bytes", "\xe0\x80\x80", R"("\ufffd\ufffd\ufffd")"},
        {"string surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"string beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto got = encode(row.input);
        ASSERT_TRUE(got.ok()) << got.error().text;
        EXPECT_EQ(got.value(), row.want);
    }
}

struct FailRow {
    const char* name;
    Value input;
    std::string want;
};

TEST(JsonEncode, NonFiniteFailsWholeTree) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN lies inside a map, a map, a list and a record, after members that encode without
    // trouble, so the failure has to travel up through every kind of container.
    Value deep = mapOf({{"a", 1}, {"z", mapOf({{"list", listOf({1.0, recordOf({{"x", nan}})})}})}});
    const FailRow rows[] = {
        {"NaN alone", nan, "json: unsupported value: NaN"},
        {"plus infinity", inf, "json: unsupported value: +Inf"},
        {"minus infinity", -inf, "json: unsupported value: -Inf"},
        {"NaN deep in the tree", deep, "json: unsupported value: NaN"},
        {"NaN in the first list element", listOf({nan, 1}), "json: unsupported value: NaN"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto got = encode(row.input);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().text, row.want);
    }
}

TEST(JsonEncode, SetReplacesMemberOfSameName) {
    struct Row {
        const char* name;
        Value object;
        const char* want;
    };
    // Both rows want the same text for different reasons. The map sorts its names; the record
    // keeps "a" where it was first set. Moving a name to the end when it is set again would give
    // b, a, c.
    const Row rows[] = {
        {"record: in place", Value::record(), R"({"a":3,"b":2,"c":5})"},
        {"map: sorted, the last set wins", Value::map(), R"({"a":3,"b":2,"c":5})"},
    };
    // Takes a copy of each row, because the table is const and set changes the object.
    for (Row row : rows) {
        SCOPED_TRACE(row.name);
        row.object.set("a", 1);
        row.object.set("b", 2);
        row.object.set("c", 4);
        row.object.set("a", 3);
        row.object.set("c", 5);
        ASSERT_NE(row.object.find("a"), nullptr);
        // The literal 3 is an int but is held as std::int64_t, so that is the type to ask for.
        EXPECT_EQ(std::get<std::int64_t>(row.object.find("a")->storage()), 3);
        auto got = encode(row.object);
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(got.value(), row.want);
    }
}

// A large map, its names set in descending order, every name twice: each
// written once, ascending, with its later value.
TEST(JsonEncode, LargeMapWithRepeatedNames) {
    // Adding 10000 gives every number five digits, so the byte order of the names is also their
    // numeric order. The second round overwrites the first: n10007 is set to 7, then to 100007,
    // and only the latter may appear.
    Value v = Value::map();
    std::string want = "{";
    for (int round = 0; round < 2; ++round)
        for (int i = 9999; i >= 0; --i) v.set("n" + std::to_string(10000 + i), round * 100000 + i);
    for (int i = 0; i < 10000; ++i)
        want += (i ? ",\"n" : "\"n") + std::to_string(10000 + i) + "\":" + std::to_string(100000 + i);
    want += "}";
    auto got = encode(v);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), want);
}

TEST(JsonEncode, EveryIntegerWidth) {
    std::vector<int> three(3);
    // Mixes signed and unsigned types of several widths. The int8_t must come out as the number
    // -128, not as a character. The smallest int32_t is written as a subtraction because
    // 2147483648 does not fit in an int.
    Value v = listOf({three.size(), 7u, -7L, std::uint16_t(65535), std::int8_t(-128), 4294967295UL,
                      std::int32_t(-2147483647 - 1)});
    auto got = encode(v);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), "[3,7,-7,65535,-128,4294967295,-2147483648]");
}

// Encoding must not alter the tree: a second call on the same value has to give the same bytes,
// even with a rounded double and an invalid byte in it.
TEST(JsonEncode, SameTreeSameBytes) {
    Value v = mapOf({{"y", 0.1}, {"x", listOf({1e21, "\xff"})}});
    auto first = encode(v);
    auto second = encode(v);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first.value(), second.value());
}

}  // namespace
}  // namespace vesk::json
