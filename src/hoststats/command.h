// Running the external commands of the snapshot (df, lsb_release): found
// through the absolute directories of PATH only, started without a shell,
// standard input the null device.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace vesk::hoststats {

// The first executable regular file named `name` in an absolute directory
// of PATH. Error: exec: "<name>": executable file not found in $PATH
Result<std::string> lookPath(const std::string& name);

struct CommandLine {
    std::string name;                // looked up with lookPath
    std::vector<std::string> args;   // arguments after the name
    bool mergeStderr = false;        // collect standard error with standard output
    std::optional<std::chrono::milliseconds> timeLimit;  // killed and reaped when over
};

// The collected output of a command that ended with status 0. Errors:
// the lookPath error, "fork/exec <path>: <description>", "exit status N",
// "signal: <name>" (a command killed for its time limit ends "signal: killed").
Result<std::string> runCommand(const CommandLine& command);

}  // namespace vesk::hoststats
