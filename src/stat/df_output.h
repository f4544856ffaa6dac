// Root file-system figures from the output of "df -k -P <path>", the
// fallback when statfs fails.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"

namespace vesk::stat {

struct DfFigures {
    std::uint64_t total = 0, used = 0, free = 0;  // bytes

    bool operator==(const DfFigures&) const = default;
};

// Fields 2, 3 and 4 of the line after the heading, in 1024-byte blocks,
// as bytes. A figure that is not made of decimal digits ("-") counts 0; a
// figure whose byte count does not fit in 64 bits counts as the largest
// 64-bit value. Errors: "df命令输出格式不正确" (no line after the heading),
// "df命令输出字段不足" (fewer than five fields on it).
Result<DfFigures> parseDfOutput(std::string_view output);

}  // namespace vesk::stat
