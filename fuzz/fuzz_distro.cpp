// The distribution files: "os-release", "lsb-release" and the lsb_release
// command's output, the Red Hat, SuSE and Slackware release-file rules and
// the family table, all on the same input.
#include <cstdlib>

#include "fuzz_lines.h"
#include "hoststats/distro_rules.h"
#include "hoststats/lsb_release.h"
#include "hoststats/os_release.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk::hoststats;
    std::string_view text = vesk::fuzz::asText(data, size);
    auto lines = vesk::fuzz::asLines(data, size);
    (void)parseOsRelease(lines);
    (void)parseLsbReleaseFile(lines);
    (void)parseLsbReleaseOutput(text);
    std::string v = redHatVersion(lines);
    if (v != "rawhide" && v.find_first_not_of("0123456789.") != std::string::npos) std::abort();
    (void)redHatPlatform(lines);
    (void)slackwareVersion(lines);
    std::string s = suseVersion(lines);
    if (s.find_first_not_of("0123456789.") != std::string::npos) std::abort();
    (void)susePlatform(lines);
    (void)firstLine(lines);
    (void)platformFamily(text);
    return 0;
}
