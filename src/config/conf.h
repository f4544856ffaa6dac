// The configuration record: written during start-up only, read-only while
// the service runs.
#pragma once

#include <cstdint>
#include <string>

namespace vesk {

struct Conf {
    std::int32_t Mode = 0;
    std::string Key;
    std::int32_t Port = 8080;
};

}  // namespace vesk
