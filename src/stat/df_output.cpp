#include "stat/df_output.h"

#include <limits>

#include "core/fields.h"
#include "core/parse_number.h"

namespace vesk::stat {

namespace {

std::uint64_t blocksToBytes(std::string_view field) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    auto p = parseU64(field);
    if (!p) {
        // Digits only but out of range: saturate rather than wrap, so a huge
        // file system never shows as a small one.
        bool digits = !field.empty();
        for (char c : field) digits = digits && c >= '0' && c <= '9';
        return digits ? kMax : 0;
    }
    if (p.value() > kMax / 1024) return kMax;
    return p.value() * 1024;
}

}  // namespace

Result<DfFigures> parseDfOutput(std::string_view output) {
    auto lines = splitAll(output, "\n");
    if (lines.size() < 2) return Error{"df命令输出格式不正确"};
    auto f = splitFields(lines[1]);
    if (f.size() < 5) return Error{"df命令输出字段不足"};
    return DfFigures{blocksToBytes(f[1]), blocksToBytes(f[2]), blocksToBytes(f[3])};
}

}  // namespace vesk::stat
