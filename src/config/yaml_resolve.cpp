/*
 * Decides the YAML type of one scalar and, for numbers, its value. resolveScalar looks at the
 * explicit tag first, then at the quoting style, and hands untagged plain text to resolvePlain.
 * That tries null words, boolean words, the infinity and NaN spellings, timestamps and numbers in
 * turn, and whatever none of them accepts ends as text. A tag that names a type does not force it:
 * the text goes through the same plain resolution and the outcome is compared with the tag. No
 * state is kept between calls, and failures come back as type Str or Other rather than as errors.
 */
#include "config/yaml_resolve.h"

#include <cmath>

#include "config/int_text.h"
#include "core/parse_number.h"

namespace vesk::config {

namespace {

constexpr std::string_view kYamlTagPrefix = "tag:yaml.org,2002:";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isOneOf(std::string_view s, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (s == w) return true;
    return false;
}

bool isNullWord(std::string_view s) { return isOneOf(s, {"", "~", "null", "Null", "NULL"}); }

// Only these exact spellings count: "yEs" matches none and ends as text.
bool isBoolWord(std::string_view s) {
    return isOneOf(s, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "true", "True", "TRUE",
                       "false", "False", "FALSE", "on", "On", "ON", "off", "Off", "OFF"});
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool looksLikeFloat(std::string_view s) {
    // The index moves over the text part by part, and the text is a float only if it ends exactly
    // where the parts do. "5." and ".5e-3" pass; ".", "1e" and "1.2.3" do not.
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < s.size() && isDigit(s[i])) ++i;
        return i - start;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (digits() == 0) return false;
    } else {
        if (digits() == 0) return false;
        if (i < s.size() && s[i] == '.') {
            ++i;
            // The count is ignored because digits after the point are optional once some came
            // before it.
            digits();
        }
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == s.size();
}

// Reads 1..maxDigits digits (exactly maxDigits when minDigits == maxDigits).
bool readNumber(std::string_view s, std::size_t& i, std::size_t minDigits, std::size_t maxDigits, int& out) {
    // Stops after maxDigits even if more digits follow, so the caller's next check rejects them:
    // in "2001-123-01" the month reads 12 and the expected "-" meets a 3. The index stays advanced
    // on failure, so callers must give up then.
    std::size_t start = i;
    out = 0;
    while (i < s.size() && isDigit(s[i]) && i - start < maxDigits) out = out * 10 + (s[i++] - '0');
    return i - start >= minDigits;
}

bool expect(std::string_view s, std::size_t& i, char c) {
    if (i < s.size() && s[i] == c) {
        ++i;
        return true;
    }
    return false;
}

// The month must already be 1 to 12, since it indexes the table.
int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

ResolvedScalar make(ScalarType type, std::string tag) {
    ResolvedScalar r;
    r.type = type;
    r.tag = std::move(tag);
    return r;
}

// After an optional sign: a base prefix in capitals (0X, 0O, 0B), which the
// command line accepts but YAML does not.
bool hasCapitalPrefix(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    return s.size() >= 2 && s[0] == '0' && (s[1] == 'X' || s[1] == 'O' || s[1] == 'B');
}

// After an optional sign: "0" and at least one more digit, nothing else.
// YAML reads only octal in this form, so with an 8 or a 9 it is no number
// at all (a float needs a "." or an exponent).
bool isLeadingZeroDigits(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (s.size() < 2 || s[0] != '0') return false;
    for (char c : s)
        if (!isDigit(c)) return false;
    return true;
}

// Integer, else float, else nothing (type Str).
ResolvedScalar resolveNumber(std::string_view text) {
    // A leading underscore makes no number, even though underscores are dropped.
    if (text.empty() || text[0] == '_') return make(ScalarType::Str, "!!str");
    std::string plain;
    plain.reserve(text.size());
    for (char c : text)
        if (c != '_') plain.push_back(c);
    if (hasCapitalPrefix(plain)) return make(ScalarType::Str, "!!str");

    const std::optional<IntText> parsed = parseIntText(plain);
    // Without this, "089" would pass looksLikeFloat below and become the float 89.
    if (!parsed && isLeadingZeroDigits(plain)) return make(ScalarType::Str, "!!str");
    if (parsed && !parsed->overflow) {
        const IntText& t = *parsed;
        ResolvedScalar r = make(ScalarType::Int, "!!int");
        // The negative side reaches one further, to 2^63. Subtracting in unsigned arithmetic
        // avoids negating a signed value that has no positive counterpart, so -9223372036854775808
        // comes out exact.
        if (t.negative && t.magnitude <= std::uint64_t(INT64_MAX) + 1) {
            r.intValue = std::int64_t(0 - t.magnitude);
            return r;
        }
        if (!t.negative && t.magnitude <= std::uint64_t(INT64_MAX)) {
            r.intValue = std::int64_t(t.magnitude);
            return r;
        }
        // Beyond int64 only an unsigned number without a sign is still an integer.
        if (!t.signPresent) {
            r.isUnsigned = true;
            r.uintValue = t.magnitude;
            return r;
        }
    }
    // Integers too large for the cases above also arrive here: "+9223372036854775808" has a sign,
    // so it becomes a float instead of an unsigned integer.
    if (looksLikeFloat(plain)) {
        auto d = parseDouble(plain);
        if (d) {
            ResolvedScalar r = make(ScalarType::Float, "!!float");
            r.floatValue = d.value();
            return r;
        }
    }
    return make(ScalarType::Str, "!!str");
}

// The result has type Float even when nothing matched, so it may be used only if found is true.
ResolvedScalar resolveSpecialFloat(std::string_view s, bool& found) {
    found = true;
    ResolvedScalar r = make(ScalarType::Float, "!!float");
    if (isOneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) r.floatValue = INFINITY;
    else if (isOneOf(s, {"-.inf", "-.Inf", "-.INF"})) r.floatValue = -INFINITY;
    else if (isOneOf(s, {".nan", ".NaN", ".NAN"})) r.floatValue = NAN;
    else found = false;
    return r;
}

}  // namespace

std::string shortTag(std::string_view tag) {
    // substr shortens its range for a tag shorter than the prefix, so the comparison just fails.
    if (tag.substr(0, kYamlTagPrefix.size()) == kYamlTagPrefix)
        return "!!" + std::string(tag.substr(kYamlTagPrefix.size()));
    return std::string(tag);
}

bool isTimestamp(std::string_view s) {
    std::size_t i = 0;
    int year, month, day;
    if (!readNumber(s, i, 4, 4, year) || !expect(s, i, '-')) return false;
    if (!readNumber(s, i, 1, 2, month) || !expect(s, i, '-')) return false;
    if (!readNumber(s, i, 1, 2, day)) return false;
    // The month range is tested first because daysInMonth relies on it. 2001-02-29 is refused
    // here, 2000-02-29 is accepted.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
    if (i == s.size()) return true;

    bool zoned;
    // The separator decides the rest: after "T" or "t" a zone is required, after a space none may
    // follow.
    if (s[i] == 'T' || s[i] == 't') zoned = true;
    else if (s[i] == ' ') zoned = false;
    else return false;
    ++i;
    int hour, minute, second;
    if (!readNumber(s, i, 1, 2, hour) || !expect(s, i, ':')) return false;
    if (!readNumber(s, i, 2, 2, minute) || !expect(s, i, ':')) return false;
    if (!readNumber(s, i, 2, 2, second)) return false;
    if (hour > 23 || minute > 59 || second > 59) return false;
    if (expect(s, i, '.')) {
        std::size_t start = i;
        while (i < s.size() && isDigit(s[i])) ++i;
        // A point needs at least one digit after it.
        if (i == start) return false;
    }
    if (!zoned) return i == s.size();
    if (expect(s, i, 'Z')) return i == s.size();
    if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
    ++i;
    int zh, zm;
    if (!readNumber(s, i, 2, 2, zh) || !expect(s, i, ':') || !readNumber(s, i, 2, 2, zm)) return false;
    return zh <= 23 && zm <= 59 && i == s.size();
}

ResolvedScalar resolvePlain(std::string_view text) {
    if (isNullWord(text)) return make(ScalarType::Null, "!!null");
    if (isBoolWord(text)) return make(ScalarType::Bool, "!!bool");
    bool special;
    ResolvedScalar f = resolveSpecialFloat(text, special);
    if (special) return f;
    if (isTimestamp(text)) return make(ScalarType::Timestamp, "!!timestamp");
    return resolveNumber(text);
}

// Style matters only without a tag: a quoted "12" is text, but the same scalar tagged !!int is an
// integer.
ResolvedScalar resolveScalar(const YamlNode& n) {
    std::string tag = shortTag(n.tag);
    if (tag.empty()) {
        if (n.style == ScalarStyle::Plain) return resolvePlain(n.value);
        return make(ScalarType::Str, "!!str");
    }
    // The non-specific tag "!" marks text.
    if (tag == "!" || tag == "!!str") return make(ScalarType::Str, "!!str");
    // The value is not examined, so any text under this tag is null.
    if (tag == "!!null") return make(ScalarType::Null, tag);
    ScalarType want;
    if (tag == "!!int") want = ScalarType::Int;
    else if (tag == "!!float") want = ScalarType::Float;
    else if (tag == "!!bool") want = ScalarType::Bool;
    else if (tag == "!!timestamp") want = ScalarType::Timestamp;
    else return make(ScalarType::Other, tag);

    // The tag names the type; the text must still be written as one.
    ResolvedScalar r = resolvePlain(n.value);
    if (r.type == want) return r;
    // An integer is a valid way to write a float: !!float 3 gives 3.0. Magnitudes above 2^53 may
    // be rounded.
    if (want == ScalarType::Float && r.type == ScalarType::Int) {
        ResolvedScalar f = make(ScalarType::Float, tag);
        f.floatValue = r.isUnsigned ? double(r.uintValue) : double(r.intValue);
        return f;
    }
    // Text that does not fit its tag, such as !!int abc, keeps the tag but gets type Other.
    return make(ScalarType::Other, tag);
}

}  // namespace vesk::config
