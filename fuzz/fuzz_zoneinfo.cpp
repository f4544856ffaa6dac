// Zone low watermarks from "zoneinfo".
#include "fuzz_lines.h"
#include "hoststats/zoneinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vesk::hoststats::sumZoneLowPages(vesk::fuzz::asLines(data, size));
    return 0;
}
