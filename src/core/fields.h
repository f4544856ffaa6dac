// Fields, pieces and words of a line: what the readers of kernel files and
// command outputs cut their lines with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Space, tab, newline, carriage return, vertical tab or form feed.
constexpr bool isAsciiSpace(char c) {
    // Every one of them is at most ' ': most characters are ruled out by
    // the first comparison.
    return static_cast<unsigned char>(c) <= ' ' &&
           (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f');
}

// Fields separated by runs of ASCII white space.
std::vector<std::string_view> splitFields(std::string_view s);

// The first field of `rest` (empty when none is left), which is advanced
// past it: for a reader that needs a line's first fields only.
std::string_view nextField(std::string_view& rest);

// Pieces between every occurrence of sep (empty pieces kept).
std::vector<std::string_view> splitAll(std::string_view s, std::string_view sep);

std::string_view trimSpace(std::string_view s);
std::string toLower(std::string_view s);
bool contains(std::string_view hay, std::string_view needle);

}  // namespace vesk
