// The recovery handler, first in every chain: a failure escaping a later
// handler is logged to standard error and answered 500, and serving goes on.
#pragma once

#include <string>
#include <string_view>

#include "core/console.h"
#include "httpkit/context.h"

namespace vesk::httpkit {

// The handler; `log` defaults to standard error.
Handler recovery(LineSink log = {});

// An entry as the log shows it: after an empty line, in red.
std::string logEntry(std::string_view text);

// The entry for a failure caught by the recovery handler.
std::string recoveryEntry(std::string_view failure, std::string_view stackTrace);

// The call stack of its caller, one frame a line (symbol names with glibc,
// addresses elsewhere).
std::string stackTrace();

}  // namespace vesk::httpkit
