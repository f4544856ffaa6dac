// The virtual memory record: "meminfo" through parseMeminfo and
// finishVirtualMemory, with the zone watermark sum of "zoneinfo" taken from
// the second half of the input (after the first NUL byte).
#include <cstdlib>

#include "fuzz_lines.h"
#include "hoststats/meminfo.h"
#include "hoststats/zoneinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = vesk::fuzz::asText(data, size);
    std::size_t nul = text.find('\0');
    std::string_view mem = text.substr(0, nul);
    auto figures = vesk::hoststats::parseMeminfo(vesk::hoststats::Lines(std::string(mem)));
    std::optional<std::uint64_t> low;
    if (nul != std::string_view::npos)
        low = vesk::hoststats::sumZoneLowPages(vesk::hoststats::Lines(std::string(text.substr(nul + 1))));
    if (!figures) {
        if (figures.error().text.empty()) std::abort();
        return 0;
    }
    for (std::uint64_t page : {std::uint64_t(4096), std::uint64_t(0), ~std::uint64_t(0)}) {
        auto vm = vesk::hoststats::finishVirtualMemory(figures.value(), low, page);
        if (vm.wired != 0 || vm.laundry != 0) std::abort();
    }
    (void)vesk::hoststats::needsZoneWatermarks(figures.value());
    return 0;
}
