// Request target handling: makeRequest (path and query split, percent
// decoding), unescape, parseQuery, the router's dispatch of an in-memory
// request with the agent's gate and diagnostic handlers, and the masked
// request head of the broken-connection entry, which must never show the
// key header's value nor the configured key.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>

#include "api/access_key.h"
#include "api/query_int.h"
#include "api/respond.h"
#include "fuzz_lines.h"
#include "httpkit/masked_head.h"
#include "httpkit/query.h"
#include "httpkit/recovery.h"
#include "httpkit/router.h"

namespace {

using namespace vesk::api;
using namespace vesk::httpkit;

constexpr std::string_view kSecret = "\x01secret-K3y\x02";

// Without regard to ASCII case: the head shows header names in their
// canonical form, which may turn other bytes of the input into the key.
bool contains(std::string_view hay, std::string_view needle) {
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    };
    return lower(hay).find(lower(needle)) != std::string::npos;
}

const Router& router() {
    static const Router r = [] {
        Router r;
        r.use(recovery([](std::string_view) {}));
        auto gate = [](Context& c) {
            if (!keyIsRight(c.header("key"), c.query("key"), kSecret)) {
                resp(c, 500, false, "Api key Incorrect");
                c.abort();
                return;
            }
            c.next();
        };
        auto mtr = [](Context& c) {
            vesk::json::Value data = vesk::json::Value::map();
            data.set("host", c.query("host"));
            data.set("count", mtrCount(c.query("count")));
            resp(c, 200, true, std::move(data));
        };
        auto iperf = [](Context& c) {
            vesk::json::Value data = vesk::json::Value::map();
            data.set("host", c.query("host"));
            data.set("port", iperfPort(c.query("port")));
            resp(c, 200, true, std::move(data));
        };
        r.get("/mtr", {gate, mtr});
        r.get("/iperf3", {gate, iperf});
        r.get("/iperf3ws", {gate, iperf});
        return r;
    }();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::string method = in.ConsumeBool() ? "GET" : in.ConsumeRandomLengthString(8);
    std::string target = in.ConsumeRandomLengthString(256);
    std::vector<Header> headers;
    bool withKey = in.ConsumeBool();
    if (withKey) headers.push_back({"key", std::string(kSecret)});
    std::string others;  // every byte the input itself put in the head
    while (headers.size() < 4 && in.remaining_bytes() > 0) {
        Header h{in.ConsumeRandomLengthString(16), in.ConsumeRandomLengthString(64)};
        others += h.name + "\n" + h.value + "\n";
        headers.push_back(std::move(h));
    }
    std::string rest = in.ConsumeRemainingBytesAsString();

    (void)unescape(rest, true);
    (void)unescape(rest, false);
    // No more parameters than pieces between "&".
    if (parseQuery(rest).size() > std::size_t(std::count(rest.begin(), rest.end(), '&')) + 1) std::abort();

    auto req = makeRequest(method, target, headers);
    if (!req) return 0;
    std::string head = maskedRequestHead(req.value(), kSecret);
    if (withKey && contains(head, kSecret) && !contains(target, kSecret) && !contains(others, kSecret) &&
        !contains(method, kSecret))
        std::abort();

    Context ctx(std::move(req.value()));
    Dispatch d = router().handle(ctx);
    int status = ctx.response().status;
    switch (d) {
        case Dispatch::Route:
            if (status != 200 && status != 500) std::abort();
            break;
        case Dispatch::Redirect:
            if (status != 301) std::abort();
            break;
        case Dispatch::NotFound:
            if (status != 404) std::abort();
            break;
    }
    return 0;
}
