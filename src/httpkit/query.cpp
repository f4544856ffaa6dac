/*
 * Splits a raw query into decoded name and value pairs and looks names up in them. parseQuery cuts
 * at the separators first and decodes each half with unescape afterwards, so an escaped separator
 * stays part of its text. firstValue then searches that list in order.
 */
#include "httpkit/query.h"

#include "core/hex.h"

namespace vesk::httpkit {

std::optional<std::string> unescape(std::string_view s, bool plusIsBlank) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 rejects it.
            if (i + 2 >= s.size()) return std::nullopt;
            int hi = hexDigitValue(s[i + 1]);
            int lo = hexDigitValue(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(char(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plusIsBlank) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<QueryParam> parseQuery(std::string_view rawQuery) {
    std::vector<QueryParam> params;
    std::size_t start = 0;
    // With "a=1&" start reaches 4, the size, for one last empty piece; then start is 5 and the
    // loop ends.
    while (start <= rawQuery.size()) {
        std::size_t amp = rawQuery.find('&', start);
        if (amp == std::string_view::npos) amp = rawQuery.size();
        std::string_view piece = rawQuery.substr(start, amp - start);
        start = amp + 1;
        if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
        std::size_t eq = piece.find('=');
        std::string_view rawName = piece.substr(0, eq);
        std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        auto name = unescape(rawName, true);
        if (!name) continue;
        auto value = unescape(rawValue, true);
        if (!value) continue;
        params.push_back({std::move(*name), std::move(*value)});
    }
    return params;
}

std::string firstValue(const std::vector<QueryParam>& params, std::string_view name) {
    for (const auto& p : params)
        if (p.name == name) return p.value;
    return {};
}

}  // namespace vesk::httpkit
