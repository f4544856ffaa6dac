// Start-up: defaults, command-line options, the optional configuration file
// and the version switch, in that order.
#pragma once

#include "config/conf.h"

namespace vesk::config {

struct StartupOutcome {
    bool serve;    // true: hand over to the HTTP service
    int exitCode;  // when !serve: 0 (banner, help) or 2 (any failure)
};

// Stores the defaults into `conf`, parses argv, reads and decodes the file
// named by -c, and prints the banner, usage text or failure messages itself.
StartupOutcome startup(int argc, char** argv, Conf& conf);

}  // namespace vesk::config
