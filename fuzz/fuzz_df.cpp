// The df fallback's output parser.
#include <cstdlib>

#include "fuzz_lines.h"
#include "stat/df_output.h"

// Feeds the raw input to the parser and aborts when a failure carries any but the two expected
// messages.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = vesk::stat::parseDfOutput(vesk::fuzz::asText(data, size));
    if (!r && r.error().text != "df命令输出格式不正确" && r.error().text != "df命令输出字段不足") std::abort();
    return 0;
}
