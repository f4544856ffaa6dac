// The value tree behind every JSON body, and its encoder. Two encodings of
// the same tree give the same bytes: maps are written sorted by name (byte
// order), records in their declared order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace vesk::json {

class Value;
using Member = std::pair<std::string, Value>;

struct List {
    std::vector<Value> items;
};

// Object with members kept as set; `sorted` decides how they are written.
struct Object {
    bool sorted = true;  // true: a map; false: a record (declared order)
    std::vector<Member> members;
};

class Value {
public:
    using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
                                 std::string, List, Object>;

    Value() = default;  // absent: written as null
    Value(bool b) : v_(b) {}
    // Every integer type, whatever its width on the target (size_t and long
    // are 32 bits on the router builds): signed as int64, unsigned as uint64.
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    Value(I i) {
        if constexpr (std::is_signed_v<I>) v_ = std::int64_t(i);
        else v_ = std::uint64_t(i);
    }
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(List l) : v_(std::move(l)) {}
    Value(Object o) : v_(std::move(o)) {}

    static Value map() { return Value(Object{true, {}}); }
    static Value record() { return Value(Object{false, {}}); }
    static Value list() { return Value(List{}); }

    // Map or record member; a member of the same name is replaced (in a
    // record in place; in a map the new one is written instead of it).
    Value& set(std::string_view name, Value v);
    // The member of that name (the last set), or nullptr.
    const Value* find(std::string_view name) const;
    // List element append.
    void push(Value v);

    const Storage& storage() const { return v_; }
    Storage& storage() { return v_; }

private:
    Storage v_;
};

// The complete JSON text, or the failure "json: unsupported value: NaN"
// (+Inf, -Inf) for a non-finite number anywhere in the tree; on failure
// no text at all.
Result<std::string> encode(const Value& v);

// Pieces of the encoder, exposed for tests and for other writers.
void appendString(std::string& out, std::string_view s);
// Shortest round-trip digits: plain notation for 1e-6 <= |x| < 1e21,
// exponent notation otherwise. Precondition: x is finite.
void appendDouble(std::string& out, double x);

}  // namespace vesk::json
