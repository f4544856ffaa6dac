// The JSON encoder on a random value tree: maps, records, lists, strings of
// arbitrary bytes, integers and doubles of any bit pattern (NaN and the
// infinities included). A success must be one strict JSON text in valid
// UTF-8 with no white space outside strings; a failure must name the first
// non-finite number and comes only from a tree that holds one.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "json/json.h"

namespace {

using vesk::json::Value;

Value leaf(FuzzedDataProvider& in, bool& nonFinite) {
    switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: return Value();
        case 1: return Value(in.ConsumeBool());
        case 2: return Value(in.ConsumeIntegral<std::int64_t>());
        case 3: return Value(in.ConsumeIntegral<std::uint64_t>());
        case 4: {
            double d;
            if (in.ConsumeBool()) {
                std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
                std::memcpy(&d, &bits, sizeof d);
            } else {
                d = in.ConsumeFloatingPoint<double>();
            }
            if (!std::isfinite(d)) nonFinite = true;
            return Value(d);
        }
        default: return Value(in.ConsumeRandomLengthString(32));
    }
}

Value tree(FuzzedDataProvider& in, int depth, bool& nonFinite) {
    if (depth > 6 || in.remaining_bytes() == 0) return leaf(in, nonFinite);
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: {
            Value v = Value::list();
            int n = in.ConsumeIntegralInRange(0, 6);
            for (int i = 0; i < n; ++i) v.push(tree(in, depth + 1, nonFinite));
            return v;
        }
        case 1:
        case 2: {
            Value v = in.ConsumeBool() ? Value::map() : Value::record();
            int n = in.ConsumeIntegralInRange(0, 6);
            for (int i = 0; i < n; ++i) {
                std::string name = in.ConsumeRandomLengthString(12);
                v.set(name, tree(in, depth + 1, nonFinite));
            }
            // `set` replaces same-named members, so whether a non-finite
            // number remains is decided on the final tree.
            return v;
        }
        default: return leaf(in, nonFinite);
    }
}

// Whether the final tree holds a non-finite number, and the first one in
// encoding order (maps sorted by name bytes, records as declared).
const double* firstNonFinite(const Value& v) {
    const auto& s = v.storage();
    if (auto d = std::get_if<double>(&s)) return std::isfinite(*d) ? nullptr : d;
    if (auto l = std::get_if<vesk::json::List>(&s)) {
        for (const auto& item : l->items)
            if (auto f = firstNonFinite(item)) return f;
        return nullptr;
    }
    if (auto o = std::get_if<vesk::json::Object>(&s)) {
        std::vector<const vesk::json::Member*> order;
        for (const auto& m : o->members) order.push_back(&m);
        if (o->sorted)
            std::stable_sort(order.begin(), order.end(),
                             [](auto* a, auto* b) { return a->first < b->first; });
        for (std::size_t k = 0; k < order.size(); ++k) {
            // In a map, of the members of one name only the last set is written.
            if (o->sorted && k + 1 < order.size() && order[k + 1]->first == order[k]->first) continue;
            if (auto f = firstNonFinite(order[k]->second)) return f;
        }
    }
    return nullptr;
}

// A strict JSON validator: RFC 8259 grammar, no white space at all, strings
// in valid UTF-8 (no surrogates, no overlong forms) without raw control bytes.
struct Validator {
    std::string_view s;
    std::size_t i = 0;

    bool peek(char c) const { return i < s.size() && s[i] == c; }
    bool eat(char c) {
        if (!peek(c)) return false;
        ++i;
        return true;
    }
    bool digit() const { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

    bool value(int depth) {
        if (depth > 64 || i >= s.size()) return false;
        switch (s[i]) {
            case '{': return object(depth);
            case '[': return array(depth);
            case '"': return string();
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return word("null");
            default: return number();
        }
    }
    bool word(std::string_view w) {
        if (s.substr(i, w.size()) != w) return false;
        i += w.size();
        return true;
    }
    bool object(int depth) {
        eat('{');
        if (eat('}')) return true;
        do {
            if (!string() || !eat(':') || !value(depth + 1)) return false;
        } while (eat(','));
        return eat('}');
    }
    bool array(int depth) {
        eat('[');
        if (eat(']')) return true;
        do {
            if (!value(depth + 1)) return false;
        } while (eat(','));
        return eat(']');
    }
    bool number() {
        eat('-');
        if (eat('0')) {
        } else if (digit()) {
            while (digit()) ++i;
        } else {
            return false;
        }
        if (eat('.')) {
            if (!digit()) return false;
            while (digit()) ++i;
        }
        if (eat('e') || eat('E')) {
            if (!eat('+')) eat('-');
            if (!digit()) return false;
            while (digit()) ++i;
        }
        return true;
    }
    static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    bool string() {
        if (!eat('"')) return false;
        while (i < s.size()) {
            auto c = static_cast<unsigned char>(s[i]);
            if (c == '"') {
                ++i;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                ++i;
                if (i >= s.size()) return false;
                char e = s[i++];
                if (e == 'u') {
                    for (int k = 0; k < 4; ++k)
                        if (i >= s.size() || !hex(s[i++])) return false;
                } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
                    return false;
                }
                continue;
            }
            if (!utf8()) return false;
        }
        return false;
    }
    // One UTF-8 sequence at i (RFC 3629 table).
    bool utf8() {
        auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
        unsigned char c = b(0);
        std::size_t n;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80) n = 1;
        else if (c >= 0xC2 && c <= 0xDF) n = 2;
        else if (c == 0xE0) n = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) n = 3;
        else if (c == 0xED) n = 3, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) n = 3;
        else if (c == 0xF0) n = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) n = 4;
        else if (c == 0xF4) n = 4, hi = 0x8F;
        else return false;
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            unsigned char x = b(k);
            if (x < (k == 1 ? lo : 0x80) || x > (k == 1 ? hi : 0xBF)) return false;
        }
        i += n;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    bool ignored = false;
    Value v = tree(in, 0, ignored);
    const double* bad = firstNonFinite(v);
    auto out = vesk::json::encode(v);
    if (bad) {
        if (out) std::abort();
        const char* word = std::isnan(*bad) ? "NaN" : (*bad > 0 ? "+Inf" : "-Inf");
        if (out.error().text != std::string("json: unsupported value: ") + word) std::abort();
        return 0;
    }
    if (!out) std::abort();
    Validator check{out.value()};
    if (!check.value(0) || check.i != out.value().size()) std::abort();
    return 0;
}
