#include "stat/net_figures.h"

#include <cstdint>

#include "core/unexpected.h"

namespace vesk::stat {

namespace {

// Rates are over the nominal window, whatever time really passed.
constexpr double kWindowSeconds = 0.5;

json::Value inOut(json::Value in, json::Value out) {
    auto v = json::Value::map();
    v.set("in", std::move(in));
    v.set("out", std::move(out));
    return v;
}

double rate(std::uint64_t delta) { return double(delta) / kWindowSeconds; }

}  // namespace

json::Value getNetData(const std::vector<hoststats::NetDevLine>& first,
                       const std::vector<hoststats::NetDevLine>& second) {
    auto devices = json::Value::map();
    std::uint64_t inDeltaSum = 0, outDeltaSum = 0, inTotalSum = 0, outTotalSum = 0;
    for (std::size_t j = 0; j < second.size(); ++j) {
        requireIndex(j, first.size());
        const auto& now = second[j];
        // Unsigned: a counter that went down (reset, 32-bit wrap) gives a
        // huge delta rather than a negative one.
        const std::uint64_t inDelta = now.bytesRecv - first[j].bytesRecv;
        const std::uint64_t outDelta = now.bytesSent - first[j].bytesSent;

        auto device = json::Value::map();
        device.set("delta", inOut(rate(inDelta), rate(outDelta)));
        device.set("total", inOut(now.bytesRecv, now.bytesSent));
        devices.set(now.name, std::move(device));

        if (now.name != "lo") {
            inDeltaSum += inDelta;
            outDeltaSum += outDelta;
            inTotalSum += now.bytesRecv;
            outTotalSum += now.bytesSent;
        }
    }
    auto net = json::Value::map();
    net.set("delta", inOut(rate(inDeltaSum), rate(outDeltaSum)));
    net.set("devices", std::move(devices));
    net.set("total", inOut(inTotalSum, outTotalSum));
    return net;
}

}  // namespace vesk::stat
