/*
 * Turns query text into 32-bit integers, with mtrCount and iperfPort putting their defaults on top
 * of queryInt32.
 */
#include "api/query_int.h"

#include "core/parse_number.h"

namespace vesk::api {

std::int32_t queryInt32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return 0;
    const std::int64_t limit = std::int64_t(int32MagnitudeLimit(negative));
    std::int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
        // Testing after each digit keeps n within the limit before the next multiplication, so it
        // cannot overflow. "99999999999x" gives INT32_MAX, as the x is not reached.
        if (n > limit) return negative ? INT32_MIN : INT32_MAX;
    }
    return std::int32_t(negative ? -n : n);
}

std::int32_t mtrCount(std::string_view text) { return queryInt32(text.empty() ? "5" : text); }

std::int32_t iperfPort(std::string_view text) {
    std::int32_t port = queryInt32(text);
    return port == 0 ? 5201 : port;
}

}  // namespace vesk::api
