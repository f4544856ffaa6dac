// The pure rules that turn a distribution's release file into a platform
// and a version, and a platform into its family.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hoststats/read_file.h"

namespace vesk::hoststats {

// Lines joined with nothing between them, in lower case.
std::string joinedLower(const Lines& lines);

// "rawhide" anywhere wins; else the digits and dots after the first
// "release " that is followed by a digit; else empty.
std::string redHatVersion(const Lines& lines);

// "redhat" for any "red hat"; else the text up to its first blank.
std::string redHatPlatform(const Lines& lines);

// The joined lower-case text without its first "slackware ".
std::string slackwareVersion(const Lines& lines);

// "VERSION = 12" sets the version, a later "PATCHLEVEL = 3" appends ".3".
std::string suseVersion(const Lines& lines);

// "opensuse" when the text names it, else "suse".
std::string susePlatform(const Lines& lines);

// The first line when there is one, else empty.
std::string firstLine(const Lines& lines);

// The family of a platform, compared exactly; empty for one not known.
std::string platformFamily(std::string_view platform);

}  // namespace vesk::hoststats
