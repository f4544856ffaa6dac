// The command-line options: -c, -key, -mode, -port, -tls-cert,
// -tls-client-ca, -tls-key, -v, and -h/-help for
// the usage text. The parser is a pure function over the arguments that
// follow the program name; printing and exiting are left to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/conf.h"
#include "core/result.h"

namespace vesk::config {

// What the options write: the configuration record plus the two values
// that live only during start-up.
struct StartSettings {
    Conf conf;
    std::string configPath;
    bool showVersion = false;
};

enum class OptionsStatus { Run, Help, Fail };

struct OptionsOutcome {
    OptionsStatus status = OptionsStatus::Run;
    std::string message;     // Fail: the error line, without line break
    StartSettings settings;  // the values after every option read so far
};

// Reads the options from args (program name excluded) over the values in
// `start`, which hold the defaults.
OptionsOutcome parseOptions(const std::vector<std::string>& args, StartSettings start);

// The usage text, each line ending with a line break.
std::string usageText(std::string_view program);

// Conversion of -mode and -port values. Errors: "parse error", "value out
// of range".
Result<std::int32_t> parseInt32Option(std::string_view s);

// Conversion of the -v value; nullopt for anything but the accepted words.
std::optional<bool> parseSwitchValue(std::string_view s);

}  // namespace vesk::config
