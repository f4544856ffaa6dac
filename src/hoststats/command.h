// Running the external commands of the snapshot (df, lsb_release): found
// through the absolute directories of their search path (PATH's value)
// only, started without a shell, standard input the null device, no other
// descriptor of the agent (all are close-on-exec), the default disposition
// of every signal, and a process group of their own, so a time limit ends
// whatever they started. The group is listed in commandGroups() while the
// command runs, so the agent's end on a signal ends it too.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vesk::hoststats {

// The first executable regular file named `name` in an absolute directory
// of `searchPath` (PATH's form: directories separated by ":"). Error:
// exec: "<name>": executable file not found in $PATH
Result<std::string> lookPath(const std::string& name, std::string_view searchPath);

// A snapshot waits for its commands: df and lsb_release answer in tens of
// milliseconds, so 3 s only ever stops one that hangs (a stale network
// mount, a broken installation).
constexpr std::chrono::milliseconds kCommandTimeLimit{3000};
// Output collected at most: df and lsb_release print a few hundred bytes.
constexpr std::size_t kMaxCommandOutput = 1024 * 1024;

struct CommandLine {
    std::string name;                // looked up with lookPath in searchPath
    std::string searchPath;          // PATH's value (HostPaths::commandSearchPath)
    std::vector<std::string> args;   // arguments after the name
    bool mergeStderr = false;        // collect standard error with standard output
    // From the start to the end of the command and everything holding its
    // output; over it, the command's process group is killed.
    std::chrono::milliseconds timeLimit = kCommandTimeLimit;
};

// The collected output of a command that ended with status 0. Errors:
// the lookPath error, "fork/exec <path>: <description>" (the description
// of ECANCELED once the agent is ending), "exit status N",
// "signal: <name>". A command over its time limit or its output limit is
// killed ("signal: killed"). One that ended with 0 while something it
// started still holds its output is waited for until the time limit, and
// its output is used. When the command ends, whatever is left of its
// process group is killed; the command is reaped on every path, a failed
// allocation included.
Result<std::string> runCommand(const CommandLine& command);

}  // namespace vesk::hoststats
