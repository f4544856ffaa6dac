#include "hoststats/vmstat.h"

#include <string_view>

#include "core/fields.h"
#include "core/parse_number.h"

namespace vesk::hoststats {

PagingCounters parseVmstat(const std::vector<std::string>& lines) {
    struct Counter { std::string_view name; std::uint64_t PagingCounters::*slot; };
    static constexpr Counter counters[] = {
        {"pswpin", &PagingCounters::sin},       {"pswpout", &PagingCounters::sout},
        {"pgpgin", &PagingCounters::pgIn},      {"pgpgout", &PagingCounters::pgOut},
        {"pgfault", &PagingCounters::pgFault},  {"pgmajfault", &PagingCounters::pgMajFault},
    };
    PagingCounters out;
    for (const auto& line : lines) {
        const auto fields = splitFields(line);
        if (fields.size() < 2) continue;
        for (const auto& c : counters) {
            if (fields[0] != c.name) continue;
            auto p = parseU64(fields[1]);
            if (p) out.*c.slot = p.value() * 4096;
            break;
        }
    }
    return out;
}

}  // namespace vesk::hoststats
