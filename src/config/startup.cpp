/*
 * Takes the process from argv to a filled Conf or an exit code. run resets conf, has parseOptions
 * read the arguments, then lets decodeConfig apply the file on top. Each failing step prints its
 * own message, and startup turns exceptions into the same kind of outcome.
 */
#include "config/startup.h"

#include <exception>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/options.h"
#include "config/yaml_config.h"
#include "core/console.h"
#include "core/local_time.h"

namespace vesk::config {

namespace {

constexpr std::string_view kBanner = "vesk-status v1.0 (simple version)\n";

StartupOutcome run(int argc, char** argv, Conf& conf) {
    conf = Conf{};
    // argc may be 0 or argv[0] null; the usage text then shows an empty name.
    const std::string program = argc > 0 && argv[0] ? argv[0] : "";
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");

    StartSettings start;
    start.conf = conf;
    OptionsOutcome opts = parseOptions(args, std::move(start));
    if (opts.status == OptionsStatus::Help) {
        writeStderr(usageText(program));
        return {false, 0};
    }
    if (opts.status == OptionsStatus::Fail) {
        writeStderr(opts.message + "\n");
        writeStderr(usageText(program));
        return {false, 2};
    }
    // Stored before the file is decoded, so a field that the file sets replaces the command line's
    // value.
    conf = opts.settings.conf;

    // The file is read before the version test: a bad file stops -v too.
    if (!opts.settings.configPath.empty()) {
        auto text = readConfigFile(opts.settings.configPath);
        if (!text) {
            writeStderr(localTimeStamp() + " " + text.error().text + "\n");
            return {false, 2};
        }
        if (auto st = decodeConfig(text.value(), conf); !st) {
            writeStderr(st.error().text + "\n");
            return {false, 2};
        }
    }
    if (opts.settings.showVersion) {
        writeStdout(kBanner);
        return {false, 0};
    }
    return {true, 0};
}

}  // namespace

// When serve is false, conf may be only partly filled, since options and file write to it step by
// step.
StartupOutcome startup(int argc, char** argv, Conf& conf) {
    // Start-up ends in order even when memory runs out on a huge file.
    try {
        return run(argc, argv, conf);
    } catch (const std::exception& e) {
        writeStderr(std::string("start-up failed: ") + e.what() + "\n");
        return {false, 2};
    }
}

}  // namespace vesk::config
