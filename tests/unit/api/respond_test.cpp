/*
 * Checks the JSON envelope written to a response: status, content type and body when encoding
 * works, and an untouched response when it fails. Each case starts from a context built around a
 * made-up GET request.
 */
#include "api/respond.h"

#include <gtest/gtest.h>

#include <limits>

namespace vesk::api {
namespace {

httpkit::Context contextFor(const std::string& target) {
    auto req = httpkit::makeRequest("GET", target, {});
    // A non-fatal check, since gtest's ASSERT macros need a void function; a bad target is still
    // reported with its text.
    EXPECT_TRUE(req.ok()) << target;
    return httpkit::Context(std::move(req).value());
}

TEST(Resp, EnvelopeAndContentType) {
    struct Row {
        const char* name;
        const char* presetType;  // nullptr: none set before resp
        int status;
        bool success;
        json::Value data;
        std::string wantType;
        std::string wantBody;
    };
    const Row rows[] = {
        {"refusal", nullptr, 500, false, "Api key Incorrect", "application/json; charset=utf-8",
         R"({"data":"Api key Incorrect","success":false})"},
        {"a type set before is kept", "text/custom", 200, true, json::Value::map(), "text/custom",
         R"({"data":{},"success":true})"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        httpkit::Context ctx = contextFor("/x");
        // Set in lower case and read back below as "Content-Type"; together with the header count
        // of 1 this shows that names match without case and that no second type is added.
        if (r.presetType) ctx.response().setHeader("content-type", r.presetType);
        resp(ctx, r.status, r.success, r.data);
        EXPECT_EQ(ctx.response().status, r.status);
        EXPECT_EQ(ctx.response().headers.size(), 1u);
        EXPECT_EQ(*ctx.response().header("Content-Type"), r.wantType);
        EXPECT_EQ(ctx.response().body, r.wantBody);
    }
}

// A figure JSON cannot carry: nothing is written, and the failure travels
// to the recovery handler as EncodeFailure with the encoder's text.
TEST(Resp, EncodingFailureWritesNothing) {
    httpkit::Context ctx = contextFor("/stat");
    json::Value snapshot = json::Value::map();
    snapshot.set("cpu", std::numeric_limits<double>::quiet_NaN());
    try {
        resp(ctx, 200, true, std::move(snapshot));
        // Reached only if resp did not throw, so a silent success fails the test too.
        FAIL() << "no EncodeFailure";
    } catch (const EncodeFailure& e) {
        EXPECT_STREQ(e.what(), "json: unsupported value: NaN");
    }
    EXPECT_FALSE(ctx.response().written);
    EXPECT_EQ(ctx.response().body, "");
}

}  // namespace
}  // namespace vesk::api
