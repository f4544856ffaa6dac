#include "stat/net_figures.h"

#include <chrono>
#include <cstdint>

#include "stat/pair_by_name.h"
#include "stat/sampling_window.h"

namespace vesk::stat {

namespace {

// Rates are over the nominal window, whatever time really passed.
constexpr double kWindowSeconds = std::chrono::duration<double>(SamplingWindow::kLength).count();

json::Value inOut(json::Value in, json::Value out) {
    auto v = json::Value::map();
    v.set("in", std::move(in));
    v.set("out", std::move(out));
    return v;
}

double rate(std::uint64_t delta) { return double(delta) / kWindowSeconds; }

// A counter that went down was restarted (the interface re-created, a
// 32-bit driver counter wrapped): it counted up from 0 since, so the
// second value is the best estimate of what moved. A wrap or a reset then
// shows one low sample instead of a rate of 3.7e19 B/s.
std::uint64_t counterDelta(std::uint64_t before, std::uint64_t now) {
    return now >= before ? now - before : now;
}

}  // namespace

json::Value getNetData(const std::vector<hoststats::NetDevLine>& first,
                       const std::vector<hoststats::NetDevLine>& second) {
    auto devices = json::Value::map();
    std::uint64_t inDeltaSum = 0, outDeltaSum = 0, inTotalSum = 0, outTotalSum = 0;
    const auto before = counterparts(second, first);
    for (std::size_t j = 0; j < second.size(); ++j) {
        const auto& now = second[j];
        // An interface that came up during the window has moved nothing
        // that can be told apart from its totals.
        const std::uint64_t inDelta = before[j] ? counterDelta(before[j]->bytesRecv, now.bytesRecv) : 0;
        const std::uint64_t outDelta = before[j] ? counterDelta(before[j]->bytesSent, now.bytesSent) : 0;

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
