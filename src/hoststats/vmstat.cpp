/*
 * Matches the first field of each line against a table that ties a name to a member of the record,
 * so one loop fills all six counters; a counter without a line stays 0.
 */
#include "hoststats/vmstat.h"

#include <string_view>

#include "core/fields.h"
#include "core/parse_number.h"

namespace vesk::hoststats {

PagingCounters parseVmstat(const Lines& lines) {
    struct Counter { std::string_view name; std::uint64_t PagingCounters::*slot; };
    static constexpr Counter counters[] = {
        {"pswpin", &PagingCounters::sin},       {"pswpout", &PagingCounters::sout},
        {"pgpgin", &PagingCounters::pgIn},      {"pgpgout", &PagingCounters::pgOut},
        {"pgfault", &PagingCounters::pgFault},  {"pgmajfault", &PagingCounters::pgMajFault},
    };
    PagingCounters out;
    // About 180 lines, six of them wanted: the rest are passed over on
    // their first field.
    for (const auto& line : lines) {
        std::string_view rest = line;
        const std::string_view name = nextField(rest);
        for (const auto& c : counters) {
            if (name != c.name) continue;
            // nextField has already moved rest past the name, so this call yields the value.
            auto p = parseU64(nextField(rest));
            // A value of 3 is stored as 12288.
            if (p) out.*c.slot = p.value() * 4096;
            break;
        }
    }
    return out;
}

}  // namespace vesk::hoststats
