// The command-line option parser: the input split at NUL bytes into the
// arguments after the program name. Every outcome is allowed; the checks are
// the sanitizers' and that an error always carries its message line.
#include <cstdlib>

#include "config/options.h"
#include "fuzz_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = vesk::fuzz::asText(data, size);
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\0') {
            args.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    auto outcome = vesk::config::parseOptions(args, vesk::config::StartSettings{});
    if (outcome.status == vesk::config::OptionsStatus::Fail && outcome.message.empty()) std::abort();
    if (outcome.status != vesk::config::OptionsStatus::Fail && !outcome.message.empty()) std::abort();
    // The value converters on their own, on the whole input.
    auto n = vesk::config::parseInt32Option(text);
    if (!n && n.error().text != "parse error" && n.error().text != "value out of range") std::abort();
    (void)vesk::config::parseSwitchValue(text);
    return 0;
}
