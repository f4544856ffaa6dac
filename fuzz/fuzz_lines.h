// Helpers shared by the harnesses: the input as text, and as the lines a
// kernel-file reader would have handed to its parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hoststats/read_file.h"

namespace vesk::fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline hoststats::Lines asLines(const std::uint8_t* data, std::size_t size) {
    return hoststats::Lines(std::string(asText(data, size)));
}

}  // namespace vesk::fuzz
