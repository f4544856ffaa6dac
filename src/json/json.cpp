#include "json/json.h"

#include "core/hex.h"
#include "core/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vesk::json {

Value& Value::set(std::string_view name, Value v) {
    auto& obj = std::get<Object>(v_);
    // A map is sorted when it is written, and a later member of a name
    // hides the earlier ones there: appending keeps building a map of n
    // members linear (searching for the name made 100,000 interfaces cost
    // 47 s). A record keeps its declared order, so the member is replaced.
    if (!obj.sorted) {
        for (auto& m : obj.members) {
            if (m.first == name) {
                m.second = std::move(v);
                return m.second;
            }
        }
    }
    obj.members.emplace_back(std::string(name), std::move(v));
    return obj.members.back().second;
}

const Value* Value::find(std::string_view name) const {
    if (auto* obj = std::get_if<Object>(&v_)) {
        // From the end: the last member of a name is the one that counts.
        for (auto m = obj->members.rbegin(); m != obj->members.rend(); ++m)
            if (m->first == name) return &m->second;
    }
    return nullptr;
}

void Value::push(Value v) { std::get<List>(v_).items.push_back(std::move(v)); }

namespace {

void appendHex4(std::string& out, unsigned v) {
    out += "\\u";
    appendHex(out, v, 4);
}

// Printable ASCII that is written as it is.
constexpr bool isPlain(unsigned char b) {
    return b >= 0x20 && b < 0x80 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
}

const char* nonFinite(double x) {
    if (std::isnan(x)) return "NaN";
    return x > 0 ? "+Inf" : "-Inf";
}

struct Encoder {
    std::string out;
    const char* failure = nullptr;

    void value(const Value& v) {
        if (failure) return;
        std::visit([this](const auto& x) { this->write(x); }, v.storage());
    }
    void write(std::monostate) { out += "null"; }
    void write(bool b) { out += b ? "true" : "false"; }
    void write(std::int64_t i) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, i);
        out.append(buf, r.ptr);
    }
    void write(std::uint64_t u) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, u);
        out.append(buf, r.ptr);
    }
    void write(double d) {
        if (!std::isfinite(d)) {
            failure = nonFinite(d);
            return;
        }
        appendDouble(out, d);
    }
    void write(const std::string& s) { appendString(out, s); }
    void write(const List& l) {
        out += '[';
        for (std::size_t i = 0; i < l.items.size(); ++i) {
            if (i) out += ',';
            value(l.items[i]);
        }
        out += ']';
    }
    void write(const Object& o) {
        out += '{';
        if (o.sorted && o.members.size() > 1) {
            std::vector<const Member*> order;
            order.reserve(o.members.size());
            for (auto& m : o.members) order.push_back(&m);
            // std::string compares as unsigned bytes, a prefix first. Stable,
            // so of the members of one name the last set comes last.
            std::stable_sort(order.begin(), order.end(),
                             [](const Member* a, const Member* b) { return a->first < b->first; });
            std::size_t written = 0;
            for (std::size_t i = 0; i < order.size(); ++i) {
                if (i + 1 < order.size() && order[i + 1]->first == order[i]->first) continue;
                member(written++, *order[i]);
            }
        } else {
            for (std::size_t i = 0; i < o.members.size(); ++i) member(i, o.members[i]);
        }
        out += '}';
    }
    void member(std::size_t i, const Member& m) {
        if (i) out += ',';
        appendString(out, m.first);
        out += ':';
        value(m.second);
    }
};

}  // namespace

void appendString(std::string& out, std::string_view s) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        // Most of a snapshot's text needs no escape: such a run is copied
        // at once.
        std::size_t plain = i;
        while (plain < s.size() && isPlain(static_cast<unsigned char>(s[plain]))) ++plain;
        if (plain > i) {
            out.append(s.substr(i, plain - i));
            i = plain;
            continue;
        }
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '<': case '>': case '&': appendHex4(out, b); break;
                default:
                    if (b < 0x20) appendHex4(out, b);
                    else out.push_back(char(b));
            }
            ++i;
            continue;
        }
        char32_t cp;
        std::size_t n = utf8Length(s, i, cp);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (cp == 0x2028 || cp == 0x2029) appendHex4(out, unsigned(cp));
        else out.append(s.substr(i, n));
        i += n;
    }
    out += '"';
}

void appendDouble(std::string& out, double x) {
    if (x == 0) {
        out += std::signbit(x) ? "-0" : "0";
        return;
    }
    // Shortest round-trip digits in scientific form: "d.ddde[+-]XX".
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view sci(buf, std::size_t(r.ptr - buf));
    bool neg = sci.front() == '-';
    if (neg) sci.remove_prefix(1);
    std::size_t epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits.push_back(c);
    int exp = 0;
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+'), sci.data() + sci.size(), exp);

    if (neg) out += '-';
    double ax = std::fabs(x);
    if (ax < 1e-6 || ax >= 1e21) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'e';
        out += exp < 0 ? '-' : '+';
        out += std::to_string(exp < 0 ? -exp : exp);
        return;
    }
    // Plain notation: the decimal point sits after digit (exp + 1).
    int point = exp + 1;
    int nd = int(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(std::size_t(-point), '0');
        out += digits;
    } else if (point >= nd) {
        out += digits;
        out.append(std::size_t(point - nd), '0');
    } else {
        out.append(digits, 0, std::size_t(point));
        out += '.';
        out.append(digits, std::size_t(point), std::string::npos);
    }
}

Result<std::string> encode(const Value& v) {
    Encoder e;
    e.out.reserve(2048);  // a snapshot's answer: about 1.8 KB
    e.value(v);
    if (e.failure) return Error{std::string("json: unsupported value: ") + e.failure};
    return std::move(e.out);
}

}  // namespace vesk::json
