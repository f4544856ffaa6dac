/*
 * Checks how a failed write is described: its text, whether it counts as a broken connection, and
 * the entry made from it. The errors are built from bare codes, so no socket is involved. A broken
 * connection must give an entry with the request's head, another failure a recovery entry, and the
 * key must appear in neither.
 */
#include "httpkit/write_failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>

namespace vesk::httpkit {
namespace {

using boost::system::error_code;

error_code systemError(int err) { return {err, boost::system::system_category()}; }

TEST(WriteFailure, TextAndKind) {
    struct Row {
        const char* name;
        error_code ec;
        std::string wantText;
        bool wantBroken;
    };
    // The category matters, not only the number: ECONNRESET from the system category gets an extra
    // "write:" and lower-case text, from the generic one neither, yet both count as broken.
    const Row rows[] = {
        {"broken pipe", systemError(EPIPE), "write tcp a->b: write: broken pipe", true},
        {"reset", systemError(ECONNRESET), "write tcp a->b: write: connection reset by peer", true},
        {"generic reset", {ECONNRESET, boost::system::generic_category()}, "write tcp a->b: Connection reset by peer",
         true},
        {"system timeout", systemError(ETIMEDOUT), "write tcp a->b: write: connection timed out", false},
        {"deadline passed", boost::beast::error::timeout, "write tcp a->b: i/o timeout", false},
        {"other error", boost::beast::http::error::need_buffer, "write tcp a->b: need buffer", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(writeFailureText("a->b", r.ec), r.wantText);
        EXPECT_EQ(isBrokenConnection(r.ec), r.wantBroken);
    }
}

TEST(BrokenConnection, EntryShowsTheMaskedHeadWithoutATrace) {
    auto req = makeRequest("GET", "/mtr?key=sek", {{"Host", "127.0.0.1:8080"}, {"Key", "sek"}});
    ASSERT_TRUE(req.ok());
    const std::string failure = "write tcp 127.0.0.1:8080->127.0.0.1:51234: write: broken pipe";
    const std::string want =
        failure + "\nGET /mtr?key=*** HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nKey: ***\r\n\r\n\x1b[0m\n";
    // The time in the entry changes from run to run, so only its shape is matched; everything
    // after the match is compared exactly.
    static const std::regex shape("^\n\n\x1b\\[31m\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} ");
    // Built directly or by way of EPIPE, the entry must come out the same.
    for (const std::string& entry :
         {brokenConnectionEntry(failure, req.value(), "sek"),
          writeFailureEntry("127.0.0.1:8080->127.0.0.1:51234", systemError(EPIPE), req.value(), "sek")}) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(entry, m, shape)) << entry;
        EXPECT_EQ(entry.substr(std::size_t(m.length(0))), want);
        EXPECT_EQ(entry.find("sek"), std::string::npos);
    }
}

TEST(WriteFailure, OtherFailuresGetTheRecoveryEntry) {
    auto req = makeRequest("GET", "/stat?key=sek", {});
    ASSERT_TRUE(req.ok());
    // A timeout is not a broken connection, so it takes the other branch.
    const std::string entry = writeFailureEntry("a->b", boost::beast::error::timeout, req.value(), "sek");
    EXPECT_NE(entry.find(" panic recovered:\nwrite tcp a->b: i/o timeout\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("sek"), std::string::npos);
}

}  // namespace
}  // namespace vesk::httpkit
