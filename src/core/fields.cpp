/*
 * Cuts text into fields and pieces. The results are views into the caller's text, which must
 * outlive them; only toLower copies. splitFields loops over nextField, so both agree on what a
 * field is.
 */
#include "core/fields.h"

namespace vesk {

std::string_view nextField(std::string_view& rest) {
    std::size_t i = 0;
    while (i < rest.size() && isAsciiSpace(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !isAsciiSpace(rest[i])) ++i;
    std::string_view field = rest.substr(start, i - start);
    // The space after the field stays in rest: " a b" returns "a" and leaves " b".
    rest.remove_prefix(i);
    return field;
}

std::vector<std::string_view> splitFields(std::string_view s) {
    // Counted first: one allocation per line instead of one per doubling.
    std::size_t count = 0;
    bool inField = false;
    for (char c : s) {
        const bool space = isAsciiSpace(c);
        if (!space && !inField) ++count;
        inField = !space;
    }
    std::vector<std::string_view> out;
    out.reserve(count);
    // nextField skips leading space first, so an empty field can only mean the end.
    for (std::string_view rest = s, field = nextField(rest); !field.empty(); field = nextField(rest))
        out.push_back(field);
    return out;
}

std::vector<std::string_view> splitAll(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> out;
    // An empty separator would match at start without moving it, and the loop below would never
    // end.
    if (sep.empty()) {
        out.push_back(s);
        return out;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            // The tail is pushed even when empty: "a," gives "a" and "".
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, pos - start));
        start = pos + sep.size();
    }
}

std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::string toLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

}  // namespace vesk
