/*
 * Runs a Router in process, with no socket: each test builds a Context from a method and target,
 * passes it to handle(), then inspects the Dispatch value and the response left in that Context.
 * The tables cover matching and redirects, and handlers that throw behind the recovery handler.
 * Other tests pin the order in which chained handlers run, a status set without a body, and HTML
 * escaping. Recovery writes its log entries through a callback into a vector, so a test can
 * require exactly one entry, or none.
 */
#include "httpkit/router.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "api/respond.h"
#include "core/unexpected.h"
#include "httpkit/recovery.h"

namespace vesk::httpkit {
namespace {

// The agent's envelope: the routes answer through it, and its encoding
// failure is one the recovery handler must catch.
using api::resp;

// Uses EXPECT because ASSERT cannot return from a function with a return value. The value is taken
// even after a failed expectation, so callers must pass a target that makeRequest accepts.
Context contextFor(const std::string& method, const std::string& target, std::vector<Header> headers = {}) {
    auto req = makeRequest(method, target, std::move(headers));
    EXPECT_TRUE(req.ok()) << target;
    return Context(std::move(req).value());
}

// The five routes, each answering with its own name, behind a recovery
// handler whose entries are collected.
struct Fixture {
    // The recovery callback holds this Fixture's address, so a Fixture must stay where it was
    // built and not be copied or moved. Declared ahead of the router, the vector is also destroyed
    // after it.
    std::vector<std::string> entries;
    Router router;
    Fixture() {
        router.use(recovery([this](std::string_view e) { entries.emplace_back(e); }));
        // Each handler copies only the pointer; it stays valid after the loop because string
        // literals live as long as the program.
        for (const char* path : {"/stat", "/iperf3", "/iperf3ws", "/mtr", "/walled"})
            router.get(path, {[path](Context& c) { resp(c, 200, true, path); }});
    }
};

struct RouteRow {
    const char* name;
    const char* method;
    const char* target;
    Dispatch dispatch;
    int status;
    const char* contentType;
    const char* location;  // nullptr: no Location header
    std::string body;
};

TEST(Router, MatchTable) {
    const char* json = "application/json; charset=utf-8";
    const char* html = "text/html; charset=utf-8";
    const std::string notFound = "404 page not found";
    // One trailing slash is judged after percent-decoding, so "/stat%2F" redirects like "/stat/",
    // while "/stat//" is a 404. Only GET redirects: POST to "/stat/" is a 404 too. The query goes
    // into Location byte for byte, but is HTML-escaped in the link of the body.
    const RouteRow rows[] = {
        {"exact route", "GET", "/stat", Dispatch::Route, 200, json, nullptr, R"({"data":"/stat","success":true})"},
        {"other route", "GET", "/iperf3ws", Dispatch::Route, 200, json, nullptr,
         R"({"data":"/iperf3ws","success":true})"},
        {"query ignored by matching", "GET", "/mtr?host=a", Dispatch::Route, 200, json, nullptr,
         R"({"data":"/mtr","success":true})"},
        {"percent-decoded path", "GET", "/%73tat", Dispatch::Route, 200, json, nullptr,
         R"({"data":"/stat","success":true})"},
        {"trailing slash redirects", "GET", "/stat/", Dispatch::Redirect, 301, html, "/stat",
         "<a href=\"/stat\">Moved Permanently</a>.\n\n"},
        {"redirect keeps the raw query", "GET", "/walled/?key=a%20b&x=<'\">", Dispatch::Redirect, 301, html,
         "/walled?key=a%20b&x=<'\">",
         "<a href=\"/walled?key=a%20b&amp;x=&lt;&#39;&#34;&gt;\">Moved Permanently</a>.\n\n"},
        {"empty query adds no question mark", "GET", "/mtr/?", Dispatch::Redirect, 301, html, "/mtr",
         "<a href=\"/mtr\">Moved Permanently</a>.\n\n"},
        {"encoded trailing slash redirects", "GET", "/stat%2F", Dispatch::Redirect, 301, html, "/stat",
         "<a href=\"/stat\">Moved Permanently</a>.\n\n"},
        {"root", "GET", "/", Dispatch::NotFound, 404, "text/plain", nullptr, notFound},
        {"other case", "GET", "/STAT", Dispatch::NotFound, 404, "text/plain", nullptr, notFound},
        {"sub path", "GET", "/stat/x", Dispatch::NotFound, 404, "text/plain", nullptr, notFound},
        {"double leading slash", "GET", "//stat", Dispatch::NotFound, 404, "text/plain", nullptr, notFound},
        {"two trailing slashes", "GET", "/stat//", Dispatch::NotFound, 404, "text/plain", nullptr, notFound},
        {"dot segment not cleaned", "GET", "/./stat", Dispatch::NotFound, 404, "text/plain", nullptr, notFound},
        {"POST", "POST", "/stat", Dispatch::NotFound, 404, "text/plain", nullptr, notFound},
        {"HEAD", "HEAD", "/stat", Dispatch::NotFound, 404, "text/plain", nullptr, notFound},
        {"OPTIONS", "OPTIONS", "/stat", Dispatch::NotFound, 404, "text/plain", nullptr, notFound},
        {"POST with trailing slash", "POST", "/stat/", Dispatch::NotFound, 404, "text/plain", nullptr, notFound},
        {"lower-case method", "get", "/stat", Dispatch::NotFound, 404, "text/plain", nullptr, notFound},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh fixture for each row ties the check for no recovery entries to that row alone.
        Fixture f;
        Context ctx = contextFor(row.method, row.target);
        EXPECT_EQ(f.router.handle(ctx), row.dispatch);
        const Response& res = ctx.response();
        EXPECT_EQ(res.status, row.status);
        // header() gives a null pointer for an absent header, so this must stop the test before
        // the dereference below. It ends the whole table, not just the row.
        ASSERT_NE(res.header("Content-Type"), nullptr);
        EXPECT_EQ(*res.header("Content-Type"), row.contentType);
        if (row.location) {
            ASSERT_NE(res.header("Location"), nullptr);
            EXPECT_EQ(*res.header("Location"), row.location);
        } else {
            EXPECT_EQ(res.header("Location"), nullptr);
        }
        EXPECT_EQ(res.body, row.body);
        EXPECT_TRUE(f.entries.empty());
    }
}

TEST(Router, ChainNextAndAbort) {
    std::vector<std::string> ran;
    Router router;
    // next() runs the rest of the chain and then returns here, which is why the "out" mark comes
    // last, even after a refusal further in.
    router.use([&](Context& c) {
        ran.push_back("global in");
        c.next();
        ran.push_back("global out");
    });
    auto gate = [&](Context& c) {
        ran.push_back("gate");
        if (c.query("pass") != "1") {
            c.write("refused");
            // abort() does not leave the function. Without the return, "gate after" would be
            // recorded for a refused request as well.
            c.abort();
            return;
        }
        c.next();
        ran.push_back("gate after");
    };
    router.get("/x", {gate, [&](Context& c) {
                          ran.push_back("endpoint");
                          c.write("done");
                      }});

    Context passed = contextFor("GET", "/x?pass=1");
    router.handle(passed);
    EXPECT_EQ(ran, (std::vector<std::string>{"global in", "gate", "endpoint", "gate after", "global out"}));
    EXPECT_EQ(passed.response().body, "done");
    EXPECT_FALSE(passed.aborted());

    // Both requests append to the same vector through the captured reference, so the first run's
    // marks must go.
    ran.clear();
    Context refused = contextFor("GET", "/x");
    router.handle(refused);
    EXPECT_EQ(ran, (std::vector<std::string>{"global in", "gate", "global out"}));
    EXPECT_EQ(refused.response().body, "refused");
    EXPECT_TRUE(refused.aborted());
}

TEST(Router, UnwrittenChainSendsRecordedStatus) {
    Router router;
    router.get("/quiet", {[](Context& c) { c.status(204); }});
    Context ctx = contextFor("GET", "/quiet");
    router.handle(ctx);
    EXPECT_EQ(ctx.response().status, 204);
    EXPECT_EQ(ctx.response().body, "");
}

TEST(Router, HtmlEscape) {
    // The ampersand has to be escaped before, or in the same pass as, the others: done last, it
    // would turn "&lt;" into "&amp;lt;".
    EXPECT_EQ(htmlEscape(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&#34;e&#39;f");
}

// "\n\n" ESC[31m "YYYY/MM/DD hh:mm:ss [Recovery] YYYY/MM/DD - hh:mm:ss panic recovered:\n<text>\n<trace>" ESC[0m "\n"
void expectRecoveryEntry(const std::string& entry, const std::string& failure) {
    // The back-references \1 and \2 require the date and time after "[Recovery]" to equal those in
    // front of it, so both stamps must show the same second.
    static const std::regex head(
        "^\n\n\x1b\\[31m(\\d{4}/\\d{2}/\\d{2}) (\\d{2}:\\d{2}:\\d{2}) \\[Recovery\\] \\1 - \\2 panic recovered:\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(entry, m, head)) << entry;
    std::string rest = entry.substr(std::size_t(m.length(0)));
    // Passing this proves that rest holds at least failure.size() + 1 characters, so the substr
    // below cannot throw. A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(rest.substr(0, failure.size() + 1), failure + "\n");
    std::string trace = rest.substr(failure.size() + 1);
    // The closing escape sequence and newline take 5 bytes; a shorter trace would make size() - 5
    // wrap around.
    ASSERT_GE(trace.size(), 5u);
    EXPECT_EQ(trace.substr(trace.size() - 5), "\x1b[0m\n");
    // Five bytes of ending plus the newline before it make 6, so anything longer holds some trace
    // text.
    EXPECT_GT(trace.size(), 6u) << "a stack trace";
}

struct FailureRow {
    const char* name;
    std::function<void(Context&)> handler;
    std::string failure;
    int status;
    const char* contentType;  // nullptr: none set
    std::string body;
};

TEST(Recovery, FailureTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FailureRow rows[] = {
        {"encoding failure inside resp",
         [nan](Context& c) {
             json::Value snapshot = json::Value::map();
             snapshot.set("cpu", nan);
             resp(c, 200, true, std::move(snapshot));
         },
         "json: unsupported value: NaN", 500, "application/json; charset=utf-8", ""},
        {"unexpected failure", [](Context&) { requireIndex(3, 2); },
         "runtime error: index out of range [3] with length 2", 500, nullptr, ""},
        {"anything else thrown", [](Context&) { throw 42; }, "unknown failure", 500, nullptr, ""},
        {"failure after the body was written",
         [](Context& c) {
             // Once a body is written, a later throw changes neither status nor body: the row
             // expects 200 with the full envelope, and the failure shows only in the entry.
             resp(c, 200, true, "partial");
             throw std::runtime_error("late");
         },
         "late", 200, "application/json; charset=utf-8", R"({"data":"partial","success":true})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> entries;
        Router router;
        router.use(recovery([&](std::string_view e) { entries.emplace_back(e); }));
        bool laterRan = false;
        // The second handler would set the flag if the chain went on after the first one threw.
        router.get("/stat", {row.handler, [&](Context&) { laterRan = true; }});

        Context ctx = contextFor("GET", "/stat");
        // The result tells how the request was matched, not whether its handler succeeded, and the
        // exception must not escape handle().
        EXPECT_EQ(router.handle(ctx), Dispatch::Route);
        EXPECT_FALSE(laterRan);
        EXPECT_EQ(ctx.response().status, row.status);
        // Holds for the 500 rows too, although their body is empty.
        EXPECT_TRUE(ctx.response().written);
        EXPECT_EQ(ctx.response().body, row.body);
        if (row.contentType) {
            ASSERT_NE(ctx.response().header("Content-Type"), nullptr);
            EXPECT_EQ(*ctx.response().header("Content-Type"), row.contentType);
        } else {
            EXPECT_EQ(ctx.response().header("Content-Type"), nullptr);
        }
        ASSERT_EQ(entries.size(), 1u);
        expectRecoveryEntry(entries[0], row.failure);
        EXPECT_TRUE(ctx.failureLogged());

        // Serving goes on: the next request through the same router is answered.
        Context again = contextFor("GET", "/nothing");
        // The count stays at 1 and the new Context starts with its own unset failure flag, so
        // nothing carries over from the failed request.
        EXPECT_EQ(router.handle(again), Dispatch::NotFound);
        EXPECT_EQ(entries.size(), 1u);
        EXPECT_FALSE(again.failureLogged());
    }
}

}  // namespace
}  // namespace vesk::httpkit
