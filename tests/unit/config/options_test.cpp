/*
 * Checks the command-line parser from raw arguments to settings, status and message. Most cases
 * are rows of one table: each is parsed from fresh defaults and compared field by field, so a row
 * also shows what an error leaves behind. Separate tests cover a non-default start, the usage text
 * byte for byte, the words a switch accepts, and the TLS and listen options, which the shared
 * comparison does not look at.
 */
#include <gtest/gtest.h>

#include "config/options.h"

using namespace vesk;
using namespace vesk::config;

namespace {

// The order is port, mode, key, whereas the Conf initialisers in these tests run mode, key, port.
// Port and mode have the same type, so swapping them compiles unnoticed.
struct Want {
    OptionsStatus status;
    std::string message;
    std::int32_t port;
    std::int32_t mode;
    std::string key;
    std::string configPath;
    bool showVersion;
};

// The checks are non-fatal, so a wrong row reports all its differing fields at once. A new setting
// must be added here and to Want before the table can notice it.
void expectOutcome(const OptionsOutcome& got, const Want& w) {
    EXPECT_EQ(got.status, w.status);
    EXPECT_EQ(got.message, w.message);
    EXPECT_EQ(got.settings.conf.Port, w.port);
    EXPECT_EQ(got.settings.conf.Mode, w.mode);
    EXPECT_EQ(got.settings.conf.Key, w.key);
    EXPECT_EQ(got.settings.configPath, w.configPath);
    EXPECT_EQ(got.settings.showVersion, w.showVersion);
}

constexpr auto kRun = OptionsStatus::Run;
constexpr auto kHelp = OptionsStatus::Help;
constexpr auto kFail = OptionsStatus::Fail;

}  // namespace

// Options are applied from left to right until the first plain word, lone hyphen, empty argument
// or "--", so {"-port", "1", "serve", "-port", "2"} leaves port 1. An error ends the parse where
// it stands and earlier values remain, as with key "k" ahead of a "-c" that lacks its value.
TEST(ParseOptions, Table) {
    struct Row {
        const char* name;
        // The program name is not included. A switch takes a value only through "=": {"-v",
        // "false"} turns it on and stops at "false", while "-v=false" turns it off. Text options
        // take the next argument whatever it looks like, so {"-key", "-port"} stores "-port" as
        // the key.
        std::vector<std::string> args;
        Want want;
    };
    // Integers follow their prefix: 0x2328, 021450 and 0o21450 are all 9000, and a bare leading
    // zero means octal, so 08 is a parse error rather than 8. An underscore may stand between
    // digits or right after a prefix, but not lead, trail or be doubled. Well-formed numbers
    // outside int32 get "value out of range", other bad ones "parse error", and the field keeps
    // its earlier value. Messages name an option with one hyphen however it was typed, except for
    // bad syntax, which repeats the argument's own hyphens.
    const Row rows[] = {
        {"no arguments keep the defaults", {}, {kRun, "", 8080, 0, "", "", false}},
        {"two hyphens and =", {"--port=9000"}, {kRun, "", 9000, 0, "", "", false}},
        {"one hyphen and =", {"-port=9000"}, {kRun, "", 9000, 0, "", "", false}},
        {"separate value", {"-port", "9000"}, {kRun, "", 9000, 0, "", "", false}},
        {"two hyphens, separate value", {"--port", "9000"}, {kRun, "", 9000, 0, "", "", false}},
        {"hexadecimal", {"-port", "0x2328"}, {kRun, "", 9000, 0, "", "", false}},
        {"leading zero is octal", {"-port", "021450"}, {kRun, "", 9000, 0, "", "", false}},
        {"0o and 0b prefixes", {"-port=0o21450", "-mode=-0b101"}, {kRun, "", 9000, -5, "", "", false}},
        {"underscore between digits", {"-port=8_080"}, {kRun, "", 8080, 0, "", "", false}},
        {"underscore after prefix", {"-port=0x_1F90"}, {kRun, "", 8080, 0, "", "", false}},
        {"plus sign and int32 bounds", {"-port=+2147483647", "-mode=-2147483648"},
         {kRun, "", 2147483647, -2147483648, "", "", false}},
        {"out of range", {"-port", "99999999999"},
         {kFail, "invalid value \"99999999999\" for flag -port: value out of range", 8080, 0, "", "", false}},
        {"just above int32", {"-mode=2147483648"},
         {kFail, "invalid value \"2147483648\" for flag -mode: value out of range", 8080, 0, "", "", false}},
        {"beyond 64 bits is out of range too", {"-port=0x1ffffffffffffffff"},
         {kFail, "invalid value \"0x1ffffffffffffffff\" for flag -port: value out of range", 8080, 0, "", "", false}},
        {"word", {"-port=abc"}, {kFail, "invalid value \"abc\" for flag -port: parse error", 8080, 0, "", "", false}},
        {"empty value", {"-port="}, {kFail, "invalid value \"\" for flag -port: parse error", 8080, 0, "", "", false}},
        {"leading underscore", {"-port=_8080"},
         {kFail, "invalid value \"_8080\" for flag -port: parse error", 8080, 0, "", "", false}},
        {"trailing underscore", {"-port=8080_"},
         {kFail, "invalid value \"8080_\" for flag -port: parse error", 8080, 0, "", "", false}},
        {"double underscore", {"-port=80__80"},
         {kFail, "invalid value \"80__80\" for flag -port: parse error", 8080, 0, "", "", false}},
        {"octal digit 8", {"-port=08"}, {kFail, "invalid value \"08\" for flag -port: parse error", 8080, 0, "", "", false}},
        {"prefix without digits", {"-port=0x"},
         {kFail, "invalid value \"0x\" for flag -port: parse error", 8080, 0, "", "", false}},
        {"fraction", {"-port=80.5"}, {kFail, "invalid value \"80.5\" for flag -port: parse error", 8080, 0, "", "", false}},
        {"value is quoted with escapes", {"-mode=a\"b\n"},
         {kFail, "invalid value \"a\\\"b\\n\" for flag -mode: parse error", 8080, 0, "", "", false}},
        {"invisible characters escaped", {"-port=\xe2\x80\x8b" "80\xc2\xa0"},
         {kFail, "invalid value \"\\u200b80\\u00a0\" for flag -port: parse error", 8080, 0, "", "", false}},
        {"private use and tags escaped, ideographs kept", {"-v=\xee\x80\x80\xf3\xa0\x80\x81\xe7\xab\xaf"},
         {kFail, "invalid boolean value \"\\ue000\\U000e0001\xe7\xab\xaf\" for -v: parse error", 8080, 0, "", "",
          false}},
        {"missing value", {"-port"}, {kFail, "flag needs an argument: -port", 8080, 0, "", "", false}},
        {"missing value keeps earlier options", {"-key", "k", "-c"},
         {kFail, "flag needs an argument: -c", 8080, 0, "k", "", false}},
        {"names match with case", {"-Port", "1"}, {kFail, "flag provided but not defined: -Port", 8080, 0, "", "", false}},
        {"undefined with value", {"--nope=1"}, {kFail, "flag provided but not defined: -nope", 8080, 0, "", "", false}},
        {"switch then extra ends the options", {"-v", "extra", "-port", "1"}, {kRun, "", 8080, 0, "", "", true}},
        {"switch set off through =", {"-v=false"}, {kRun, "", 8080, 0, "", "", false}},
        {"switch 0 after on", {"-v", "-v=0"}, {kRun, "", 8080, 0, "", "", false}},
        {"switch T", {"-v=T"}, {kRun, "", 8080, 0, "", "", true}},
        {"switch never takes the next argument", {"-v", "false"}, {kRun, "", 8080, 0, "", "", true}},
        {"bad switch value", {"-v=yes"}, {kFail, "invalid boolean value \"yes\" for -v: parse error", 8080, 0, "", "", false}},
        {"empty switch value", {"--v="}, {kFail, "invalid boolean value \"\" for -v: parse error", 8080, 0, "", "", false}},
        {"double hyphen ends and is consumed", {"--", "-port", "1"}, {kRun, "", 8080, 0, "", "", false}},
        {"lone hyphen ends the options", {"-", "-port", "1"}, {kRun, "", 8080, 0, "", "", false}},
        {"empty argument ends the options", {"", "-port", "1"}, {kRun, "", 8080, 0, "", "", false}},
        {"word ends the options", {"-port", "1", "serve", "-port", "2"}, {kRun, "", 1, 0, "", "", false}},
        {"three hyphens", {"---x"}, {kFail, "bad flag syntax: ---x", 8080, 0, "", "", false}},
        {"equals first", {"-=x"}, {kFail, "bad flag syntax: -=x", 8080, 0, "", "", false}},
        {"two hyphens then equals", {"--=1"}, {kFail, "bad flag syntax: --=1", 8080, 0, "", "", false}},
        // A mistyped key option never shows the key, nor does a value that is the
        // key; other values keep their text, whatever key text they hold.
        {"key with three hyphens", {"---key=K3y"}, {kFail, "bad flag syntax: ---key=***", 8080, 0, "", "", false}},
        {"key with four hyphens, empty", {"----key="}, {kFail, "bad flag syntax: ----key=", 8080, 0, "", "", false}},
        {"key option alone", {"---key"}, {kFail, "bad flag syntax: ---key", 8080, 0, "", "", false}},
        {"the key given as another value", {"-key", "K3y", "-port", "K3y"},
         {kFail, "invalid value \"***\" for flag -port: parse error", 8080, 0, "K3y", "", false}},
        {"a value holding the key", {"-key", "K3y", "-port", "xK3y"},
         {kFail, "invalid value \"xK3y\" for flag -port: parse error", 8080, 0, "K3y", "", false}},
        {"short key, port value", {"-key", "1", "-port", "1x"},
         {kFail, "invalid value \"1x\" for flag -port: parse error", 8080, 0, "1", "", false}},
        {"short key, mode value", {"-key=k", "-mode", "k9"},
         {kFail, "invalid value \"k9\" for flag -mode: parse error", 8080, 0, "k", "", false}},
        {"short key, switch value", {"-key", ":", "-v=:x"},
         {kFail, "invalid boolean value \":x\" for -v: parse error", 8080, 0, ":", "", false}},
        {"common key, switch value", {"-key", "密钥", "-v=密钥?"},
         {kFail, "invalid boolean value \"密钥?\" for -v: parse error", 8080, 0, "密钥", "", false}},
        {"the key given as a switch value", {"-key=K3y", "-v=K3y"},
         {kFail, "invalid boolean value \"***\" for -v: parse error", 8080, 0, "K3y", "", false}},
        {"h", {"-h"}, {kHelp, "", 8080, 0, "", "", false}},
        {"help with a value", {"--help=x"}, {kHelp, "", 8080, 0, "", "", false}},
        {"help after options", {"-port=1", "-help"}, {kHelp, "", 1, 0, "", "", false}},
        {"H is undefined", {"-H"}, {kFail, "flag provided but not defined: -H", 8080, 0, "", "", false}},
        {"next argument taken even when it looks like an option", {"-key", "-port"},
         {kRun, "", 8080, 0, "-port", "", false}},
        {"text value after = with another =", {"-key=a=b"}, {kRun, "", 8080, 0, "a=b", "", false}},
        {"empty text value", {"-key=", "-c", ""}, {kRun, "", 8080, 0, "", "", false}},
        {"last value wins", {"-port=1", "--port", "2", "-c", "a.yaml", "-c=b.yaml"},
         {kRun, "", 2, 0, "", "b.yaml", false}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Fresh StartSettings for each row keep one row's values out of the next; their defaults
        // are the port 8080, mode 0 and empty texts seen in the rows.
        expectOutcome(parseOptions(r.args, StartSettings{}), r.want);
    }
}

TEST(ParseOptions, StartsFromTheGivenValues) {
    StartSettings start;
    // The initialisers are mode 7, key "k", port 1. The parse replaces only the mode, so key and
    // port must come back as given and not as built-in defaults.
    start.conf = {7, "k", 1};
    auto got = parseOptions({"-mode=3"}, start);
    expectOutcome(got, {kRun, "", 1, 3, "k", "", false});
}

TEST(UsageText, ExactBytes) {
    // Options are listed alphabetically, each with its value type and then an indented line of
    // help. The port's default is printed, but the mode's 0 is left out. The switch has no value
    // type, so its help follows a tab on the same line.
    EXPECT_EQ(usageText("./vesk-status"),
              "Usage of ./vesk-status:\n"
              "  -c string\n"
              "    \tconfig path\n"
              "  -key string\n"
              "    \taccess key\n"
              "  -listen string\n"
              "    \tIP address to listen on (default: every interface)\n"
              "  -mode int\n"
              "    \taccess mode\n"
              "  -port int\n"
              "    \tport (default 8080)\n"
              "  -tls-cert string\n"
              "    \tHTTPS certificate chain (PEM file); with -tls-key, the port speaks HTTPS only\n"
              "  -tls-client-ca string\n"
              "    \tCA of the client certificates HTTPS admits (PEM file)\n"
              "  -tls-key string\n"
              "    \tHTTPS private key (PEM file)\n"
              "  -v\tshow version\n");
}

TEST(ParseSwitchValue, AcceptedWords) {
    for (const char* on : {"1", "t", "T", "TRUE", "true", "True"}) {
        SCOPED_TRACE(on);
        EXPECT_EQ(parseSwitchValue(on), std::optional<bool>(true));
    }
    for (const char* off : {"0", "f", "F", "FALSE", "false", "False"}) {
        SCOPED_TRACE(off);
        EXPECT_EQ(parseSwitchValue(off), std::optional<bool>(false));
    }
    // Only some casings of a word count, and blanks are not trimmed. The empty optional keeps
    // these refusals apart from a valid false.
    for (const char* bad : {"", "yes", "tRUE", "2", " true"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parseSwitchValue(bad), std::nullopt);
    }
}

TEST(ParseOptions, TlsFilesInEitherSpelling) {
    // Mixes separate values, "=" and both hyphen forms in one call, so each path must land in its
    // own field without shifting the arguments of the next.
    const OptionsOutcome out = parseOptions(
        {"-tls-cert", "/etc/v/cert.pem", "--tls-key=/etc/v/key.pem", "-tls-client-ca", "/etc/v/ca.pem"}, {});
    ASSERT_EQ(out.status, OptionsStatus::Run) << out.message;
    EXPECT_EQ(out.settings.conf.TlsCert, "/etc/v/cert.pem");
    EXPECT_EQ(out.settings.conf.TlsKey, "/etc/v/key.pem");
    EXPECT_EQ(out.settings.conf.TlsClientCa, "/etc/v/ca.pem");
    // As the last argument, the option has no value left to take.
    EXPECT_EQ(parseOptions({"-tls-cert"}, {}).message, "flag needs an argument: -tls-cert");
}

TEST(ParseOptions, ListenTakesAnIpAddressOrNothing) {
    // Accepted text is stored as typed, so "[::1]" keeps its brackets. Empty text is valid too
    // and, by the usage text, means every interface.
    for (const char* good : {"127.0.0.1", "::1", "[::1]", "192.168.1.1", "2001:db8::7", "0.0.0.0", ""}) {
        SCOPED_TRACE(good);
        const OptionsOutcome out = parseOptions({"-listen", good}, {});
        ASSERT_EQ(out.status, OptionsStatus::Run) << out.message;
        EXPECT_EQ(out.settings.conf.Listen, good);
    }
    // The address must stand alone: host names, a port suffix, a missing octet, a leading blank
    // and a scope naming an unknown interface are refused while the options are parsed.
    for (const char* bad : {"localhost", "192.168.1", "1.2.3.4:80", "::1%no-such-interface0", " 127.0.0.1", "lan"}) {
        SCOPED_TRACE(bad);
        const OptionsOutcome out = parseOptions({"--listen=" + std::string(bad)}, {});
        EXPECT_EQ(out.status, OptionsStatus::Fail);
        EXPECT_EQ(out.message, "invalid value \"" + std::string(bad) + "\" for flag -listen: not an IP address");
    }
}
