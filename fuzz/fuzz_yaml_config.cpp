// The configuration file decoder. A failure must carry a "yaml: " text.
#include <cstdlib>

#include "config/yaml_config.h"
#include "fuzz_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vesk::Conf conf;
    conf.Key = "k";
    vesk::Status st = vesk::config::decodeConfig(vesk::fuzz::asText(data, size), conf);
    if (!st && st.error().text.rfind("yaml: ", 0) != 0) std::abort();
    return 0;
}
