// The whole-number query parameters of the agent's diagnostic endpoints.
#pragma once

#include <cstdint>
#include <string_view>

namespace vesk::api {

// Optional sign, then one or more ASCII digits, nothing else. A value
// beyond the 32-bit range gives its bound; the bound is taken as soon as
// the digits read so far pass it, whatever follows. Anything else gives 0.
std::int32_t queryInt32(std::string_view text);

// /mtr's "count": the text "5" stands in for an empty text.
std::int32_t mtrCount(std::string_view text);

// /iperf3's and /iperf3ws's "port": 5201 when the number is 0; no range test.
std::int32_t iperfPort(std::string_view text);

}  // namespace vesk::api
