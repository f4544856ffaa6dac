// The mount tables: "1/mountinfo" and "1/mounts", with mount-point decoding
// (decodeMountPoint, unquoteBody) on the whole input as one field as well.
#include <cstdlib>

#include "fuzz_lines.h"
#include "hoststats/mount_point_unescape.h"
#include "hoststats/mount_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto lines = vesk::fuzz::asLines(data, size);
    auto info = vesk::hoststats::parseMountInfo(lines, "/proc/1/mountinfo");
    if (!info && info.error().text.rfind("found invalid mountinfo line in file /proc/1/mountinfo: ", 0) != 0)
        std::abort();
    (void)vesk::hoststats::parseMounts(lines);
    std::string_view text = vesk::fuzz::asText(data, size);
    std::string decoded = vesk::hoststats::decodeMountPoint(text);
    // Escapes only ever shorten a field.
    if (decoded.size() > text.size()) std::abort();
    (void)vesk::hoststats::unquoteBody(text);
    return 0;
}
