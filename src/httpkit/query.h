// Percent-decoding of request paths and query strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::httpkit {

// "%XX" becomes that byte; with plusIsBlank, "+" becomes " " (query
// components). nullopt for a "%" not followed by two hexadecimal digits.
std::optional<std::string> unescape(std::string_view s, bool plusIsBlank);

struct QueryParam {
    std::string name;
    std::string value;
    bool operator==(const QueryParam&) const = default;
};

// The pieces of a raw query in their order: split at every "&"; a piece
// holding ";", an empty piece, and a piece whose name or value has a
// malformed escape are skipped; a piece without "=" has the empty value.
std::vector<QueryParam> parseQuery(std::string_view rawQuery);

// The first value of the parameter with exactly that name, or "".
std::string firstValue(const std::vector<QueryParam>& params, std::string_view name);

}  // namespace vesk::httpkit
