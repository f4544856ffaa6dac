// Reading the configuration file named by -c.
#pragma once

#include <string>

#include "core/result.h"

namespace vesk::config {

// The whole file. Errors: "open <path>: <description>" when it cannot be
// opened, "read <path>: <description>" when reading fails (a directory
// opens but reads as "is a directory").
Result<std::string> readConfigFile(const std::string& path);

}  // namespace vesk::config
