/*
 * Checks the text that maskedRequestHead makes of a request: its HTTP/1.1 head with keys replaced
 * by stars. Each row passes through runRows, which builds the request with makeRequest, masks it
 * with the configured key and compares the whole head byte for byte. The tests take the two
 * reasons for masking in turn, first the name of a place and then a value equal to the key, and
 * end with values that merely contain the key and must stay.
 */
#include "httpkit/masked_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::httpkit {
namespace {

struct HeadRow {
    const char* name;
    const char* target;
    std::vector<Header> headers;
    std::string want;
};

// The key is the configured one, the same for all rows of a call; an empty key stands for none
// configured.
void runRows(std::string_view key, const std::vector<HeadRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto req = makeRequest("GET", row.target, row.headers);
        // A failed assertion leaves only this helper: the remaining rows of the call are skipped,
        // but the calling test goes on.
        ASSERT_TRUE(req.ok());
        EXPECT_EQ(maskedRequestHead(req.value(), key), row.want);
    }
}

// The places named by what they are: masked whatever their value, also
// when no key is configured.
TEST(MaskedRequestHead, NamedPlaces) {
    // Empty values stay empty, so the head still shows that no key was sent. Query names are
    // compared after unescaping but printed as sent: "%6Bey=sek" becomes "%6Bey=***". In
    // "key=s;ek" the stars run to the next "&", since stopping at the ";" would leave "ek"
    // readable.
    runRows("", {
        {"host first, others in order", "/stat", {{"accept", "*/*"}, {"Host", "h:1"}, {"X-A", "b"}},
         "GET /stat HTTP/1.1\r\nHost: h:1\r\nAccept: */*\r\nX-A: b\r\n\r\n"},
        {"key header masked", "/stat", {{"Host", "h"}, {"KEY", "sek"}},
         "GET /stat HTTP/1.1\r\nHost: h\r\nKey: ***\r\n\r\n"},
        {"empty key header", "/stat", {{"key", ""}}, "GET /stat HTTP/1.1\r\nKey: \r\n\r\n"},
        {"authorization masked", "/stat", {{"authorization", "Basic c2Vr"}},
         "GET /stat HTTP/1.1\r\nAuthorization: *\r\n\r\n"},
        {"proxy authorization masked", "/stat", {{"proxy-authorization", "Basic c2Vr"}},
         "GET /stat HTTP/1.1\r\nProxy-Authorization: *\r\n\r\n"},
        {"every key query value masked", "/stat?a=1&key=sek&key=two&b=2", {},
         "GET /stat?a=1&key=***&key=***&b=2 HTTP/1.1\r\n\r\n"},
        {"empty key query value", "/stat?key=&key", {}, "GET /stat?key=&key HTTP/1.1\r\n\r\n"},
        {"escaped key name masked", "/stat?%6Bey=sek", {}, "GET /stat?%6Bey=*** HTTP/1.1\r\n\r\n"},
        {"key with a semicolon still masked", "/stat?key=s;ek", {}, "GET /stat?key=*** HTTP/1.1\r\n\r\n"},
        {"key in a ;-joined part masked to the piece's end", "/stat?a=1;key=s;ek&b=2", {},
         "GET /stat?a=1;key=***&b=2 HTTP/1.1\r\n\r\n"},
        {"empty key in a ;-joined part", "/stat?a=1;key=", {}, "GET /stat?a=1;key= HTTP/1.1\r\n\r\n"},
        {"other case kept", "/stat?KEY=x", {}, "GET /stat?KEY=x HTTP/1.1\r\n\r\n"},
        {"key query piece in a URL header", "/stat", {{"Referer", "http://dash/?a=1&key=sek"}},
         "GET /stat HTTP/1.1\r\nReferer: http://dash/?a=1&key=***\r\n\r\n"},
        {"key cookie", "/stat", {{"Cookie", "session=1; key=sek;key="}},
         "GET /stat HTTP/1.1\r\nCookie: session=1; key=***;key=\r\n\r\n"},
    });
}

// A value that is the configured key, wherever it is sent: a header of any
// name, a query piece (as sent, escaped, or as a ";"-joined part), a cookie.
TEST(MaskedRequestHead, ValuesThatAreTheKey) {
    // "s%20k" and "s+k" both decode to "s k" and are masked; "s%20kk" decodes to "s kk", a
    // different value, and keeps its bytes. The fragment "#top" isn't part of the last query
    // value, so it neither prevents the match nor gets masked.
    runRows("s k", {
        {"any header", "/stat", {{"Host", "s k"}, {"X-Api-Key", "s k"}, {"X-B", "s kx"}},
         "GET /stat HTTP/1.1\r\nHost: ***\r\nX-Api-Key: ***\r\nX-B: s kx\r\n\r\n"},
        {"query values as sent and escaped", "/stat?t=s%20k&u=s+k&v=s%20kk", {},
         "GET /stat?t=***&u=***&v=s%20kk HTTP/1.1\r\n\r\n"},
        {"a piece that is the key alone", "/stat?s+k&x", {}, "GET /stat?***&x HTTP/1.1\r\n\r\n"},
        {"a ;-joined part", "/stat?a=1;b=s+k;c=3", {}, "GET /stat?a=1;b=***;c=3 HTTP/1.1\r\n\r\n"},
        {"a URL header's query", "/stat", {{"Referer", "http://dash/?x=s%20k#top"}},
         "GET /stat HTTP/1.1\r\nReferer: http://dash/?x=***#top\r\n\r\n"},
        {"a cookie", "/stat", {{"Cookie", "a=1; b=s k; c=s%20k"}},
         "GET /stat HTTP/1.1\r\nCookie: a=1; b=***; c=***\r\n\r\n"},
    });
    // The whole value has to be compared as well as its parts: split at the ";", "x=s;k" would
    // give "s" and "k", and neither is the key.
    runRows("s;k", {{"a key holding the part separator", "/stat?x=s;k&y=s%3Bk", {},
                     "GET /stat?x=***&y=*** HTTP/1.1\r\n\r\n"}});
}

// A short or common key changes nothing but the places: paths, names, other
// values and every fixed text keep their bytes. No value below is one of
// the keys, though each holds their text.
TEST(MaskedRequestHead, ShortKeysLeaveEverythingElse) {
    const char* target = "/mtr?host=example.com:8080&count=10&note=%E5%AF%86%E9%92%A5x";
    const std::vector<Header> headers = {
        {"Host", "127.0.0.1:8080"}, {"User-Agent", "curl/8.1 (x86_64) k*"}, {"Accept", "*/*"},
        {"X-Note", "密钥管理 host 1k"},  {"Key", "k"},  {"Cookie", "k=1k; host=::1"},
        {"Referer", "http://host/?a=密钥x&b=*/*&c=:1#k"}};
    // Only the Key header differs from what was sent, and it is masked for its name, so the same
    // text is right for all the keys below.
    const std::string want =
        "GET /mtr?host=example.com:8080&count=10&note=%E5%AF%86%E9%92%A5x HTTP/1.1\r\n"
        "Host: 127.0.0.1:8080\r\nUser-Agent: curl/8.1 (x86_64) k*\r\nAccept: */*\r\n"
        "X-Note: 密钥管理 host 1k\r\nKey: ***\r\nCookie: k=1k; host=::1\r\n"
        "Referer: http://host/?a=密钥x&b=*/*&c=:1#k\r\n\r\n";
    // Each key occurs somewhere in the head: "1" in "count=10", "host" as a query and cookie name,
    // ":" in "host=::1". Replacing by plain text search would damage the head.
    for (const char* key : {":", "k", "*", "密钥", "host", "1"}) {
        SCOPED_TRACE(key);
        runRows(key, {{"head", target, headers, want}});
    }
}

}  // namespace
}  // namespace vesk::httpkit
