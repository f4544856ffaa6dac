// Paging counters from "vmstat": every counter is a multiple of 4096.
#include <cstdlib>

#include "fuzz_lines.h"
#include "hoststats/vmstat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto c = vesk::hoststats::parseVmstat(vesk::fuzz::asLines(data, size));
    for (std::uint64_t v : {c.sin, c.sout, c.pgIn, c.pgOut, c.pgFault, c.pgMajFault})
        if (v % 4096 != 0) std::abort();
    return 0;
}
