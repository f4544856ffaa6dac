/*
 * Masks access keys for console lines and compares request keys with the configured one. keyLine
 * passes each key through shownKey before it reaches the text, and keyIsRight builds its verdict
 * from two sameKey calls.
 */
#include "api/access_key.h"

namespace vesk::api {

std::string_view shownKey(std::string_view key) { return key.empty() ? std::string_view() : "***"; }

std::string keyLine(std::string_view format, std::string_view headerKey, std::string_view queryKey,
                    std::string_view configured) {
    const std::string_view fill[] = {shownKey(headerKey), shownKey(queryKey), shownKey(configured)};
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // At the last character substr yields one character, so a trailing "%" is copied as it
        // stands, and so is a fourth "%s".
        if (next < 3 && format.substr(i, 2) == "%s") {
            out.append(fill[next++]);
            ++i;
        } else {
            out.push_back(format[i]);
        }
    }
    return out;
}

bool sameKey(std::string_view given, std::string_view configured) {
    // A length mismatch fixes the result here, since the loop can only add bits: a longer key that
    // starts with the configured one still fails.
    unsigned diff = given.size() != configured.size() ? 1u : 0u;
    // Walk the whole configured key whatever the given one holds.
    for (std::size_t i = 0; i < configured.size(); ++i) {
        unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= unsigned(g ^ static_cast<unsigned char>(configured[i]));
    }
    return diff == 0;
}

bool keyIsRight(std::string_view headerKey, std::string_view queryKey, std::string_view configured) {
    bool byHeader = sameKey(headerKey, configured);
    bool byQuery = sameKey(queryKey, configured);
    return byHeader | byQuery;
}

}  // namespace vesk::api
