// The host's name: the kernel's node name when it is usable, else the
// proc file that holds it (the node name field is cut at 64 bytes).
#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace vesk::hoststats {

// The node name when it is 1 to 63 bytes long, else the content of
// `hostnameFile` read in one read of at most 512 bytes, one trailing line
// feed dropped. Errors: "open <path>: <description>", "read <path>: <description>".
Result<std::string> chooseHostname(const std::optional<std::string>& nodename, const std::string& hostnameFile);

}  // namespace vesk::hoststats
