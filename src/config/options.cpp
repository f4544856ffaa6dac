/*
 * Parses the command line against one option table and also prints that table as the usage text.
 * parseOptions splits each argument into name and value, looks the name up with findOption and
 * hands the value to assign, which converts it by the option's kind and stores it in the settings.
 * The first error ends the parse with a message. Because assign masks values against the key
 * stored so far, the order of the arguments affects what an error shows.
 */
#include "config/options.h"

#include "config/int_text.h"
#include "core/ip_address.h"
#include "core/parse_number.h"
#include "core/quote.h"
#include "core/secret_display.h"

namespace vesk::config {

namespace {

// The kind decides how assign converts a value and whether parseOptions may take the next argument
// as that value.
enum class Kind { Text, Int, Switch };

struct OptionSpec {
    std::string_view name;
    Kind kind;
    std::string_view usage;
};

// In name order: the usage text lists them so.
constexpr OptionSpec kOptions[] = {
    {"c", Kind::Text, "config path"},
    {"key", Kind::Text, "access key"},
    {"listen", Kind::Text, "IP address to listen on (default: every interface)"},
    {"mode", Kind::Int, "access mode"},
    {"port", Kind::Int, "port"},
    {"tls-cert", Kind::Text, "HTTPS certificate chain (PEM file); with -tls-key, the port speaks HTTPS only"},
    {"tls-client-ca", Kind::Text, "CA of the client certificates HTTPS admits (PEM file)"},
    {"tls-key", Kind::Text, "HTTPS private key (PEM file)"},
    {"v", Kind::Switch, "show version"},
};

const OptionSpec* findOption(std::string_view name) {
    for (const auto& o : kOptions)
        if (o.name == name) return &o;
    return nullptr;
}

bool isDigitOf(char c, bool hex) {
    if (c >= '0' && c <= '9') return true;
    return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// An underscore may stand only between two digits, or between a base
// prefix and a digit.
bool underscoresWellPlaced(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
    std::size_t i = 0;
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0') {
        // Setting bit 0x20 turns an ASCII capital into its small letter, so "0X" and "0x" are
        // treated alike.
        char p = char(s[1] | 0x20);
        if (p == 'b' || p == 'o' || p == 'x') {
            i = 2;
            // The prefix counts as a digit: "0x_1F" passes, while "_1" and "1__2" do not.
            saw = '0';
            hex = p == 'x';
        }
    }
    for (; i < s.size(); ++i) {
        if (isDigitOf(s[i], hex)) {
            saw = '0';
        } else if (s[i] == '_') {
            if (saw != '0') return false;
            saw = '_';
        } else {
            if (saw == '_') return false;
            saw = '!';
        }
    }
    // An underscore at the very end, as in "1_", is refused here.
    return saw != '_';
}

// An empty result means that no default is shown. With the initial settings only "port" has one,
// 8080.
std::string defaultText(const OptionSpec& o, const StartSettings& d) {
    if (o.name == "port" && d.conf.Port != 0) return std::to_string(d.conf.Port);
    if (o.name == "mode" && d.conf.Mode != 0) return std::to_string(d.conf.Mode);
    if (o.name == "key" && !d.conf.Key.empty()) return quote(d.conf.Key);
    if (o.name == "c" && !d.configPath.empty()) return quote(d.configPath);
    return {};
}

// The key is the fallback, so a new text option needs its own line here; without it, its value
// would overwrite Conf::Key.
std::string& textTarget(std::string_view name, StartSettings& s) {
    if (name == "c") return s.configPath;
    if (name == "listen") return s.conf.Listen;
    if (name == "tls-cert") return s.conf.TlsCert;
    if (name == "tls-key") return s.conf.TlsKey;
    if (name == "tls-client-ca") return s.conf.TlsClientCa;
    return s.conf.Key;
}

// Stores a converted value; the error line when it does not convert. The
// value is shown as given, or as "***" when it is the key given so far (the
// key typed into the wrong option); a value that only contains the key's
// text is shown whole, so a short key does not garble it.
std::optional<std::string> assign(const OptionSpec& o, const std::string& value, StartSettings& s) {
    auto shown = [&] { return quote(shownUnlessSecret(value, s.conf.Key)); };
    if (o.kind == Kind::Switch) {
        auto b = parseSwitchValue(value);
        if (!b) return "invalid boolean value " + shown() + " for -" + std::string(o.name) + ": parse error";
        s.showVersion = *b;
        return std::nullopt;
    }
    if (o.kind == Kind::Int) {
        auto n = parseInt32Option(value);
        if (!n) return "invalid value " + shown() + " for flag -" + std::string(o.name) + ": " + n.error().text;
        (o.name == "port" ? s.conf.Port : s.conf.Mode) = n.value();
        return std::nullopt;
    }
    // An empty address skips the check and is stored, which stands for every interface.
    if (o.name == "listen" && !value.empty() && !parseIpAddress(value))
        return "invalid value " + shown() + " for flag -listen: not an IP address";
    textTarget(o.name, s) = value;
    return std::nullopt;
}

// The argument for a syntax error: a key option spelt with too many
// hyphens ("---key=K") shows "***" for its value, so a mistyped option
// does not print the key.
std::string shownArgument(const std::string& arg) {
    std::size_t start = arg.find_first_not_of('-');
    // With nothing after "key=" there is no value to hide, so the argument is returned unchanged.
    if (start == std::string::npos || arg.compare(start, 4, "key=") != 0 || arg.size() == start + 4) return arg;
    return arg.substr(0, start + 4) + "***";
}

}  // namespace

// Strips the underscores, then lets parseIntText read the base: "8_080" and "0x1F90" both give
// 8080.
Result<std::int32_t> parseInt32Option(std::string_view s) {
    const Error bad{"parse error"};
    std::string digits;
    digits.reserve(s.size());
    for (char c : s)
        if (c != '_') digits.push_back(c);
    // The sizes differ only if an underscore was dropped. Placement is judged on the original
    // text, because the stripped digits no longer show it.
    if (digits.size() != s.size() && !underscoresWellPlaced(s)) return bad;
    const std::optional<IntText> t = parseIntText(digits);
    if (!t) return bad;
    if (t->overflow || t->magnitude > int32MagnitudeLimit(t->negative)) return Error{"value out of range"};
    // The sign is applied in 64 bits, where a magnitude of 2147483648 still fits.
    const std::int64_t v = t->negative ? -std::int64_t(t->magnitude) : std::int64_t(t->magnitude);
    return std::int32_t(v);
}

std::optional<bool> parseSwitchValue(std::string_view s) {
    if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
    return std::nullopt;
}

// Walks args from left to right, with i at the next unread argument. A repeated option overwrites
// its earlier value, and after a failure the settings keep what was assigned before it.
OptionsOutcome parseOptions(const std::vector<std::string>& args, StartSettings start) {
    OptionsOutcome out;
    out.settings = std::move(start);
    std::size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        // A lone "-" or a word without a hyphen ends the options. What follows is not looked at,
        // and the status stays Run.
        if (arg.size() < 2 || arg[0] != '-') break;
        std::size_t hyphens = 1;
        if (arg[1] == '-') {
            if (arg.size() == 2) break;  // "--" ends the options
            hyphens = 2;
        }
        // Advanced before the name is examined, so that i already points at a possible separate
        // value.
        ++i;
        std::string name = arg.substr(hyphens);
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            out.status = OptionsStatus::Fail;
            out.message = "bad flag syntax: " + shownArgument(arg);
            return out;
        }
        bool hasValue = false;
        std::string value;
        // Only the first "=" splits, so "-key=a=b" gives the value "a=b". "-key=" gives an empty
        // value that still counts as given and does not consume the next argument.
        if (auto eq = name.find('='); eq != std::string::npos) {
            hasValue = true;
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const OptionSpec* o = findOption(name);
        if (!o) {
            // Help is not in the table, so the usage text does not list it. It ends the parse at
            // once, leaving later arguments unchecked.
            if (name == "h" || name == "help") {
                out.status = OptionsStatus::Help;
                return out;
            }
            out.status = OptionsStatus::Fail;
            out.message = "flag provided but not defined: -" + name;
            return out;
        }
        if (o->kind == Kind::Switch) {
            // A separate argument is never the switch's value.
            if (!hasValue) value = "true";
        } else if (!hasValue) {
            if (i == args.size()) {
                out.status = OptionsStatus::Fail;
                out.message = "flag needs an argument: -" + name;
                return out;
            }
            // The next argument is taken whatever it looks like: "-key -v" sets the key to "-v"
            // and does not turn on the version switch.
            value = args[i++];
        }
        if (auto err = assign(*o, value, out.settings)) {
            out.status = OptionsStatus::Fail;
            out.message = std::move(*err);
            return out;
        }
    }
    return out;
}

std::string usageText(std::string_view program) {
    // Fresh settings, so the text shows the built-in defaults and not values given on the command
    // line.
    const StartSettings defaults;
    std::string out = "Usage of " + std::string(program) + ":\n";
    for (const auto& o : kOptions) {
        // Only a switch with a one-letter name stays within four characters, as "  -v" does; the
        // type word pushes the other kinds past that.
        std::string entry = "  -" + std::string(o.name);
        if (o.kind == Kind::Text) entry += " string";
        if (o.kind == Kind::Int) entry += " int";
        // Short entries keep their usage on the same line.
        entry += entry.size() <= 4 ? "\t" : "\n    \t";
        entry += o.usage;
        if (auto d = defaultText(o, defaults); !d.empty()) entry += " (default " + d + ")";
        out += entry + "\n";
    }
    return out;
}

}  // namespace vesk::config
