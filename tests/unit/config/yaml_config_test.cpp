/*
 * Checks how a YAML file is decoded over settings that already hold values from the command line.
 * Tables of input, expected settings and expected error go through one runner, which compares
 * settings and error for each row, because a decode can fail and still have stored its good
 * fields. The TLS and listen fields, which that runner does not compare, have loops of their own.
 * Other tests cover masking of the key in messages and limits on nesting and aliasing.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/yaml_config.h"

using namespace vesk;
using namespace vesk::config;

namespace {

// The values the command line might have set before the file is read.
const Conf kStart{7, "cli", 9000};

struct Row {
    const char* name;
    std::string yaml;
    // Compared on failing rows too; kStart here means that mode, key and port must all be left
    // alone.
    Conf want;
    std::string error;  // empty: decoding succeeds
};

// Supplies the heading and the indent of the first entry; rows with more errors write the line
// break and two blanks before each further one themselves.
std::string unmarshal(const std::string& entries) { return "yaml: unmarshal errors:\n  " + entries; }

void runRows(const std::vector<Row>& rows) {
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The start is mode 7, key "cli", port 9000. None of these is a zero value, so a field
        // left alone can be told from one that was reset.
        Conf conf = kStart;
        auto st = decodeConfig(r.yaml, conf);
        // Success becomes empty text, so one comparison catches an unexpected error, a missing one
        // and a wrong message.
        EXPECT_EQ(st ? std::string() : st.error().text, r.error);
        EXPECT_EQ(conf.Mode, r.want.Mode);
        EXPECT_EQ(conf.Key, r.want.Key);
        EXPECT_EQ(conf.Port, r.want.Port);
    }
}

}  // namespace

TEST(DecodeConfig, DocumentsAndFields) {
    runRows({
        {"all three keys", "port: 8081\nmode: 0\nkey: secret\n", {0, "secret", 8081}, ""},
        {"empty file changes nothing", "", kStart, ""},
        {"comments and blank lines change nothing", "# settings\n\n   \n# none\n", kStart, ""},
        {"only key keeps the command-line port", "key: k\n", {7, "k", 9000}, ""},
        {"tilde alone resets", "~\n", {0, "", 0}, ""},
        {"null word resets", "NULL", {0, "", 0}, ""},
        {"empty document resets", "---\n", {0, "", 0}, ""},
        {"only the first document", "port: 1\n---\nport: 2\n", {7, "cli", 1}, ""},
        {"later documents are not parsed", "port: 1\n---\n[\n", {7, "cli", 1}, ""},
        {"capital Port is another key", "Port: 1\n", kStart, ""},
        {"other keys ignored", "listen: 1\nnested: {port: 1}\n", kStart, ""},
        {"last duplicate wins", "port: 1\nport: 2\n", {7, "cli", 2}, ""},
        {"quoted key name still matches", "\"port\": 1\n", {7, "cli", 1}, ""},
        {"alias value", "p: &p 9\nport: *p\n", {7, "cli", 9}, ""},
        {"flow mapping", "{port: 5, key: x}", {7, "x", 5}, ""},
        {"sequence document", "- a\n", kStart, unmarshal("line 1: cannot unmarshal !!seq into main.CONF")},
        {"word document", "\n abc\n", kStart, unmarshal("line 2: cannot unmarshal !!str `abc` into main.CONF")},
        {"number document", "8080", kStart, unmarshal("line 1: cannot unmarshal !!int `8080` into main.CONF")},
    });
}

// A quoted value longer than ten characters is cut to its first seven plus "...": 99999999999 has
// eleven and shows as 9999999..., while 4294967296 has ten and shows whole. Characters are
// counted, not bytes, so four ideographs of three bytes each stay whole. The tag is the type the
// text resolved to; 08080 appears as !!str because a leading zero asks for octal and 8 is no octal
// digit.
TEST(DecodeConfig, IntegerFields) {
    // Numbers count by value, not spelling: 0x1F90, 0o17620, 017620 and 8.08e3 all give 8080.
    // Fractions are cut toward zero, so 2147483647.9 still fits while 2147483648 does not. Quoted
    // or block text is refused even if it holds digits, unless an explicit !!int tag makes it a
    // number.
    runRows({
        {"decimal with sign", "port: +8080\nmode: -3\n", {-3, "cli", 8080}, ""},
        {"hexadecimal", "port: 0x1F90", {7, "cli", 8080}, ""},
        {"0o octal", "port: 0o17620", {7, "cli", 8080}, ""},
        {"leading-zero octal", "port: 017620", {7, "cli", 8080}, ""},
        {"binary", "port: 0b1111110010000", {7, "cli", 8080}, ""},
        {"underscores dropped", "port: 8_0_80", {7, "cli", 8080}, ""},
        {"underscore after prefix", "port: 0x_1F_90", {7, "cli", 8080}, ""},
        {"fraction cut", "port: 8080.7", {7, "cli", 8080}, ""},
        {"negative fraction cut toward zero", "mode: -1.9", {-1, "cli", 9000}, ""},
        {"exponent", "port: 8.08e3", {7, "cli", 8080}, ""},
        {"leading zero with 8 or 9 is no number", "port: 08080\nmode: 019\n", kStart,
         unmarshal("line 1: cannot unmarshal !!str `08080` into int\n"
                   "  line 2: cannot unmarshal !!str `019` into int")},
        {"leading zero with a sign", "port: -09", kStart, unmarshal("line 1: cannot unmarshal !!str `-09` into int")},
        {"leading zero with a fraction is a float", "port: 08080.5", {7, "cli", 8080}, ""},
        {"capital prefixes are text", "port: 0X13880\nmode: 0B1\nport: 0O1\n", kStart,
         unmarshal("line 1: cannot unmarshal !!str `0X13880` into int\n"
                   "  line 2: cannot unmarshal !!str `0B1` into int\n"
                   "  line 3: cannot unmarshal !!str `0O1` into int")},
        {"int32 bounds", "port: 2147483647\nmode: -2147483648\n", {-2147483648, "cli", 2147483647}, ""},
        {"float just under the bound", "port: 2147483647.9", {7, "cli", 2147483647}, ""},
        {"empty value is 0", "port:\n", {7, "cli", 0}, ""},
        {"tilde is 0", "mode: ~\nport: null\n", {0, "cli", 0}, ""},
        {"quoted number is text", "port: \"8080\"", kStart, unmarshal("line 1: cannot unmarshal !!str `8080` into int")},
        {"single-quoted number", "port: '8080'", kStart, unmarshal("line 1: cannot unmarshal !!str `8080` into int")},
        {"above int32", "port: 4294967296", kStart,
         unmarshal("line 1: cannot unmarshal !!int `4294967296` into int")},
        {"just above int32", "port: 2147483648", kStart,
         unmarshal("line 1: cannot unmarshal !!int `2147483648` into int")},
        {"long value shortened", "port: 99999999999", kStart,
         unmarshal("line 1: cannot unmarshal !!int `9999999...` into int")},
        {"short value of wide characters shown whole", "port: \xe7\xab\xaf\xe5\x8f\xa3\xe7\xab\xaf\xe5\x8f\xa3", kStart,
         unmarshal("line 1: cannot unmarshal !!str `\xe7\xab\xaf\xe5\x8f\xa3\xe7\xab\xaf\xe5\x8f\xa3` into int")},
        {"long value shortened by characters", "port: \xe4\xb8\x80\xe4\xba\x8c\xe4\xb8\x89\xe5\x9b\x9b"
                                                "\xe4\xba\x94\xe5\x85\xad\xe4\xb8\x83\xe5\x85\xab"
                                                "\xe4\xb9\x9d\xe5\x8d\x81\xe5\x8d\x81",
         kStart,
         unmarshal("line 1: cannot unmarshal !!str `\xe4\xb8\x80\xe4\xba\x8c\xe4\xb8\x89\xe5\x9b\x9b"
                   "\xe4\xba\x94\xe5\x85\xad\xe4\xb8\x83...` into int")},
        {"eleven characters are shortened, ten are not", "port: a\xc3\xa9" "cdefghijk\nmode: a\xc3\xa9" "cdefghij\n",
         kStart,
         unmarshal("line 1: cannot unmarshal !!str `a\xc3\xa9" "cdefg...` into int\n"
                   "  line 2: cannot unmarshal !!str `a\xc3\xa9" "cdefghij` into int")},
        {"beyond int64 still an integer", "port: 18446744073709551615", kStart,
         unmarshal("line 1: cannot unmarshal !!int `1844674...` into int")},
        {"float out of range", "port: -3e9", kStart, unmarshal("line 1: cannot unmarshal !!float `-3e9` into int")},
        {"infinity", "port: .inf", kStart, unmarshal("line 1: cannot unmarshal !!float `.inf` into int")},
        {"not a number", "port: .NaN", kStart, unmarshal("line 1: cannot unmarshal !!float `.NaN` into int")},
        {"boolean word", "port: yes", kStart, unmarshal("line 1: cannot unmarshal !!bool `yes` into int")},
        {"boolean Off", "mode: Off", kStart, unmarshal("line 1: cannot unmarshal !!bool `Off` into int")},
        {"word", "\nport: abc\n", kStart, unmarshal("line 2: cannot unmarshal !!str `abc` into int")},
        {"leading underscore is text", "port: _80", kStart, unmarshal("line 1: cannot unmarshal !!str `_80` into int")},
        {"date", "port: 2001-12-14", kStart, unmarshal("line 1: cannot unmarshal !!timestamp `2001-12-14` into int")},
        {"date and time", "port: 2001-12-14 21:59:43.10", kStart,
         unmarshal("line 1: cannot unmarshal !!timestamp `2001-12...` into int")},
        {"impossible date is text", "port: 2001-02-30", kStart,
         unmarshal("line 1: cannot unmarshal !!str `2001-02-30` into int")},
        {"flow sequence", "port: [1]", kStart, unmarshal("line 1: cannot unmarshal !!seq into int")},
        {"block sequence starts on its own line", "port:\n  - 1\n", kStart,
         unmarshal("line 2: cannot unmarshal !!seq into int")},
        {"mapping", "mode: {a: 1}", kStart, unmarshal("line 1: cannot unmarshal !!map into int")},
        {"block scalar is text", "port: |\n  8080\n", kStart,
         unmarshal("line 1: cannot unmarshal !!str `8080\n` into int")},
        {"explicit int tag on quoted text", "port: !!int \"0x1F90\"", {7, "cli", 8080}, ""},
        {"explicit float tag on an integer", "port: !!float 8080", {7, "cli", 8080}, ""},
        {"explicit str tag", "port: !!str 8080", kStart, unmarshal("line 1: cannot unmarshal !!str `8080` into int")},
        {"local tag", "port: !local 1", kStart, unmarshal("line 1: cannot unmarshal !local `1` into int")},
    });
}

TEST(DecodeConfig, KeyField) {
    // Unlike the integer fields, the key takes a plain scalar's text as written, so 007 stays
    // "007" and 0x1F does not become 31. Quoted escapes and block folding are still applied. A
    // plain ~ gives an empty key, a quoted one that character. In the last row the sequence used
    // as a mapping key is reported, yet decoding goes on and stores port 2.
    runRows({
        {"leading zeros kept", "key: 007", {7, "007", 9000}, ""},
        {"hexadecimal kept as written", "key: 0x1F", {7, "0x1F", 9000}, ""},
        {"underscores kept", "key: 1_000", {7, "1_000", 9000}, ""},
        {"boolean word kept", "key: yes", {7, "yes", 9000}, ""},
        {"float kept", "key: 1.50", {7, "1.50", 9000}, ""},
        {"date kept", "key: 2001-12-14", {7, "2001-12-14", 9000}, ""},
        {"double-quoted escapes applied", "key: \"a\\tb\\u00e9\"", {7, "a\tb\xc3\xa9", 9000}, ""},
        {"single quotes", "key: 'it''s'", {7, "it's", 9000}, ""},
        {"quoted tilde is text", "key: \"~\"", {7, "~", 9000}, ""},
        {"literal block", "key: |\n  one\n  two\n", {7, "one\ntwo\n", 9000}, ""},
        {"folded block", "key: >-\n  one\n  two\n", {7, "one two", 9000}, ""},
        {"empty value", "key:\n", {7, "", 9000}, ""},
        {"tilde", "key: ~", {7, "", 9000}, ""},
        {"sequence", "key: [a]", kStart, unmarshal("line 1: cannot unmarshal !!seq into string")},
        {"mapping", "key:\n  a: 1\n", kStart, unmarshal("line 2: cannot unmarshal !!map into string")},
        {"sequence as a key", "? [a]\n: 1\nport: 2\n", {7, "cli", 2}, unmarshal("line 1: cannot unmarshal !!seq into string")},
    });
}

TEST(DecodeConfig, ErrorsInDocumentOrderAndGoodValuesKept) {
    runRows({
        {"several entries", "mode: x\nkey: [1]\nport: 1.5e300\n", kStart,
         unmarshal("line 1: cannot unmarshal !!str `x` into int\n"
                   "  line 2: cannot unmarshal !!seq into string\n"
                   "  line 3: cannot unmarshal !!float `1.5e300` into int")},
        {"good values stored", "port: 1\nmode: x\nkey: k\n", {7, "k", 1},
         unmarshal("line 2: cannot unmarshal !!str `x` into int")},
        {"bad first duplicate still reported", "port: abc\nport: 2\n", {7, "cli", 2},
         unmarshal("line 1: cannot unmarshal !!str `abc` into int")},
        {"merged value reported at its own place", "a: &a {port: x}\nmode: z\n<<: *a\n", kStart,
         unmarshal("line 1: cannot unmarshal !!str `x` into int\n"
                   "  line 2: cannot unmarshal !!str `z` into int")},
    });
}

TEST(DecodeConfig, MergeKeys) {
    // A mapping's own fields beat merged ones wherever "<<" stands. In a list of merged mappings
    // the earlier one wins: [*a, *b] takes port 1 from a and only mode 3 from b. A merged value
    // that loses is not decoded, so port x causes no error, unlike a duplicate within one mapping.
    // A merge value of the wrong kind gives a single message without the list heading.
    runRows({
        {"merge an alias", "base: &b\n  port: 1\n  key: k\n<<: *b\n", {7, "k", 1}, ""},
        {"explicit key after the merge wins", "base: &b {port: 1, key: k}\n<<: *b\nport: 2\n", {7, "k", 2}, ""},
        {"explicit key before the merge wins", "base: &b {port: 1, key: k}\nport: 2\n<<: *b\n", {7, "k", 2}, ""},
        {"earlier mapping of a sequence wins", "a: &a {port: 1}\nb: &b {port: 2, mode: 3}\n<<: [*a, *b]\n",
         {3, "cli", 1}, ""},
        {"inline mapping", "<<: {port: 5}\n", {7, "cli", 5}, ""},
        {"merge inside a merged mapping", "a: &a {port: 1, mode: 1}\nb: &b {<<: *a, mode: 2}\n<<: *b\n",
         {2, "cli", 1}, ""},
        {"overridden merged value is not decoded", "a: &a {port: x}\n<<: *a\nport: 3\n", {7, "cli", 3}, ""},
        {"quoted << is an ordinary key", "\"<<\": {port: 1}\n", kStart, ""},
        {"scalar value", "<<: 1\n", kStart, "yaml: map merge requires map or sequence of maps as the value"},
        {"empty value", "<<:\n", kStart, "yaml: map merge requires map or sequence of maps as the value"},
        {"sequence with a scalar", "a: &a {port: 1}\n<<: [*a, 2]\n", kStart,
         "yaml: map merge requires map or sequence of maps as the value"},
        {"alias to a sequence", "a: &a [1]\n<<: *a\n", kStart,
         "yaml: map merge requires map or sequence of maps as the value"},
    });
}

TEST(DecodeConfig, SyntaxAndAliasErrors) {
    runRows({
        {"mapping value on one line", "a: b: c", kStart, "yaml: mapping values are not allowed in this context"},
        {"unclosed flow sequence", "port: [1", kStart, "yaml: line 1: did not find expected ',' or ']'"},
        {"bad indentation", "port: 1\n  bad: 2\n", kStart, "yaml: line 2: mapping values are not allowed in this context"},
        {"missing colon", "port: 1\nport 2\n", kStart, "yaml: line 3: could not find expected ':'"},
        {"tab indentation", "\tport: 1", kStart, "yaml: found character that cannot start any token"},
        {"binary garbage", "\x80\x81\x82", kStart, "yaml: invalid leading UTF-8 octet"},
        {"unknown anchor", "port: *nope", kStart, "yaml: unknown anchor 'nope' referenced"},
        {"anchor inside itself", "a: &a [*a]\n", kStart, "yaml: anchor 'a' value contains itself"},
    });
}

// An error never quotes the key's value, whether the file or the command
// line ("cli") gave it, nor an anchor name on the key's line (an unquoted
// key starting with "*" or "&" is read as one). Other values keep their text.
TEST(DecodeConfig, KeyValueNeverQuoted) {
    runRows({
        {"key written as an alias", "key: *K3y-secret\n", kStart, "yaml: unknown anchor '***' referenced"},
        {"key in a flow mapping", "{port: 1, key: *K3y}", kStart, "yaml: unknown anchor '***' referenced"},
        {"anchor on the key's line used inside itself", "key: &K3y\n  - *K3y\n", kStart,
         "yaml: anchor '***' value contains itself"},
        {"the key's value through an alias", "key: &a s3cret\nport: *a\n", {7, "s3cret", 9000},
         unmarshal("line 1: cannot unmarshal !!str `***` into int")},  // an alias has its anchor's line
        {"the key's value written again", "port: s3cret\nkey: s3cret\n", {7, "s3cret", 9000},
         unmarshal("line 1: cannot unmarshal !!str `***` into int")},
        {"the command line's key", "port: cli\n", kStart, unmarshal("line 1: cannot unmarshal !!str `***` into int")},
        {"another value keeps its text", "key: k\nport: abc\n", {7, "k", 9000},
         unmarshal("line 2: cannot unmarshal !!str `abc` into int")},
        {"another anchor keeps its name", "key: k\nport: *nope\n", kStart, "yaml: unknown anchor 'nope' referenced"},
    });
}

// A short or common key, from the command line or the file, leaves other
// values as written: only a value that is the key shows as "***".
TEST(DecodeConfig, ShortKeysLeaveOtherValues) {
    const std::string want = unmarshal("line 1: cannot unmarshal !!str `host:1k*` into int\n"
                                       "  line 2: cannot unmarshal !!str `密钥x` into int");
    // Each of these occurs inside one of the two values below, so masking by replacing matches
    // within the text would change the expected message.
    for (const std::string key : {":", "k", "*", "密钥", "host", "1"}) {
        SCOPED_TRACE(key);
        const std::string values = "port: host:1k*\nmode: 密钥x\n";
        struct Source {
            const char* name;
            std::string yaml;
            Conf start;
        };
        // The key gives the same messages from either source. In the file it is quoted, because a
        // bare * or : would be read as YAML syntax, and it comes after the values it could affect.
        for (const Source& src : {Source{"command line", values, {7, key, 9000}},
                                  Source{"file", values + "key: \"" + key + "\"\n", {7, "", 9000}}}) {
            SCOPED_TRACE(src.name);
            Conf conf = src.start;
            auto st = decodeConfig(src.yaml, conf);
            EXPECT_EQ(st ? std::string() : st.error().text, want);
            EXPECT_EQ(conf.Key, key);
        }
        Conf conf{7, key, 9000};
        // Quoting makes the value text even for the key "1", which as a plain scalar would be a
        // valid port and give no error.
        auto st = decodeConfig("port: \"" + key + "\"\n", conf);
        EXPECT_EQ(st ? std::string() : st.error().text, unmarshal("line 1: cannot unmarshal !!str `***` into int"));
    }
}

TEST(DecodeConfig, HostileInputEndsWithAMessage) {
    // A billion-laughs chain of merges: each level merges the previous one ten times.
    std::string laughs = "l0: &l0 {port: 1}\n";
    // Nine levels of ten merges would reach l0 a billion times (10^9) if each alias were followed,
    // from less than a kilobyte of input.
    for (int i = 1; i <= 9; ++i) {
        laughs += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " {<<: [";
        for (int k = 0; k < 10; ++k) laughs += (k ? ", *l" : "*l") + std::to_string(i - 1);
        laughs += "]}\n";
    }
    laughs += "<<: *l9\n";

    // Merges chained through 2000 anchors.
    std::string chain = "m0: &m0 {port: 1}\n";
    // Each mapping merges just the one before it, so the depth grows while the number of merges
    // stays small. This meets the limit of 1000 levels rather than the one on aliasing.
    for (int i = 1; i < 2000; ++i)
        chain += "m" + std::to_string(i) + ": &m" + std::to_string(i) + " {<<: *m" + std::to_string(i - 1) + "}\n";
    chain += "<<: *m1999\n";

    // The document's mapping is the first level.
    const std::string deepest = "x: " + std::string(999, '[') + std::string(999, ']') + "\nport: 4\n";
    const std::string tooDeep = "x: " + std::string(1000, '[') + std::string(1000, ']') + "\nport: 4\n";
    // Never closed, yet the depth error is expected and not one about a missing bracket, so the
    // limit must take effect before the end of the input.
    const std::string unclosed = "x: " + std::string(1000000, '[');
    std::string block;
    for (int i = 0; i < 1001; ++i) block += std::string(std::size_t(i), ' ') + "a:\n";
    // A 1 followed by 400 zeros exceeds the range of a double, about 1.8e308, and the value is
    // expected to count as text.
    const std::string huge = "port: 1" + std::string(400, '0');

    // The merge bomb ends with port 1: reaching the aliasing limit does not undo what was stored.
    // The chain fails without storing the port from m0.
    runRows({
        {"merge bomb", laughs, {7, "cli", 1}, "yaml: document contains excessive aliasing"},
        {"merge chain", chain, kStart, "yaml: map merges nested deeper than 1000 levels"},
        {"deepest nesting", deepest, {7, "cli", 4}, ""},
        {"nesting too deep", tooDeep, kStart, "yaml: line 1: exceeded max depth of 1000"},
        {"huge unclosed nesting", unclosed, kStart, "yaml: line 1: exceeded max depth of 1000"},
        {"deep block nesting", block, kStart, "yaml: line 1001: exceeded max depth of 1000"},
        {"huge number is text", huge, kStart, unmarshal("line 1: cannot unmarshal !!str `1000000...` into int")},
    });
}

TEST(DecodeConfig, TlsFields) {
    struct TlsRow {
        const char* name;
        std::string yaml;
        std::string cert, key, clientCa, error;
    };
    // The certificate and key paths start with command-line values, the client CA empty. Null
    // clears a field, while a value of the wrong type leaves it as it was.
    const TlsRow rows[] = {
        {"all three", "tls_cert: /c.pem\ntls_key: /k.pem\ntls_client_ca: /ca.pem\n", "/c.pem", "/k.pem", "/ca.pem", ""},
        {"absent ones keep the command line's", "tls_key: /k2.pem\n", "/cli.pem", "/k2.pem", "", ""},
        {"null empties", "tls_cert: ~\n", "", "/cli.key", "", ""},
        {"not text", "tls_cert: [a]\n", "/cli.pem", "/cli.key", "",
         unmarshal("line 1: cannot unmarshal !!seq into string")},
    };
    for (const TlsRow& r : rows) {
        SCOPED_TRACE(r.name);
        Conf conf = kStart;
        conf.TlsCert = "/cli.pem";
        conf.TlsKey = "/cli.key";
        auto st = decodeConfig(r.yaml, conf);
        EXPECT_EQ(st ? std::string() : st.error().text, r.error);
        EXPECT_EQ(conf.TlsCert, r.cert);
        EXPECT_EQ(conf.TlsKey, r.key);
        EXPECT_EQ(conf.TlsClientCa, r.clientCa);
        // The access key and tls_key are separate settings; a path given for the latter must not
        // replace the former.
        EXPECT_EQ(conf.Key, "cli");
    }
}

TEST(DecodeConfig, ListenAddress) {
    struct Row {
        const char* name;
        std::string yaml;
        std::string want, error;
    };
    // Decoding does not check that the text is an address, so "lan" is stored, whereas the -listen
    // option refuses it while parsing. An empty value clears the field, but a mapping is reported
    // and leaves the earlier address.
    const Row rows[] = {
        {"an address", "listen: 192.168.1.1\n", "192.168.1.1", ""},
        {"IPv6, quoted", "listen: \"::1\"\n", "::1", ""},
        {"absent keeps the command line's", "port: 1\n", "10.0.0.1", ""},
        {"empty: every interface", "listen:\n", "", ""},
        // Checked when the agent starts, like any address given.
        {"text is taken as it stands", "listen: lan\n", "lan", ""},
        {"not text", "listen: {a: 1}\n", "10.0.0.1", unmarshal("line 1: cannot unmarshal !!map into string")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Conf conf = kStart;
        conf.Listen = "10.0.0.1";
        auto st = decodeConfig(r.yaml, conf);
        EXPECT_EQ(st ? std::string() : st.error().text, r.error);
        EXPECT_EQ(conf.Listen, r.want);
    }
    Conf conf = kStart;
    conf.Listen = "10.0.0.1";
    ASSERT_TRUE(decodeConfig("~\n", conf));
    EXPECT_EQ(conf.Listen, "");  // a null document resets everything
}
