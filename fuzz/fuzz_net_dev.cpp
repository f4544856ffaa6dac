// Interface counters from "net/dev". UnexpectedFailure (fewer than two
// lines, a line whose fields run out) is an allowed outcome.
#include <cstdlib>

#include "core/unexpected.h"
#include "fuzz_lines.h"
#include "hoststats/net_dev.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto lines = vesk::fuzz::asLines(data, size);
    try {
        auto devs = vesk::hoststats::parseNetDev(lines);
        if (devs) {
            for (const auto& d : devs.value())
                if (d.name.empty()) std::abort();
        } else if (devs.error().text.empty()) {
            std::abort();
        }
    } catch (const vesk::UnexpectedFailure&) {
    }
    return 0;
}
