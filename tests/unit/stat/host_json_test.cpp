/*
 * Builds a host record by hand, turns it into a JSON value and encodes it, then compares the whole
 * text, so a renamed, missing or reordered key fails.
 */
#include <gtest/gtest.h>

#include "stat/host_json.h"

using namespace vesk;

TEST(HostInfoJson, RecordInDeclaredOrder) {
    hoststats::HostInfo h;
    h.hostname = "box\"1";
    // The largest 64-bit value, 2^64-1: a detour through a double would round it to
    // 18446744073709551616 and miss the expected digits.
    h.uptime = 18446744073709551615u;
    h.bootTime = 1700000000;
    h.procs = 3;
    h.os = "linux";
    h.platform = "ubuntu";
    h.platformFamily = "debian";
    h.platformVersion = "20.04";
    h.kernelVersion = "5.15.0";
    h.kernelArch = "mips";
    h.virtualizationSystem = "docker";
    h.virtualizationRole = "guest";
    h.hostID = "";
    auto text = json::encode(vesk::stat::hostInfoJson(h));
    ASSERT_TRUE(text.ok()) << text.error().text;
    EXPECT_EQ(text.value(),
              "{\"hostname\":\"box\\\"1\",\"uptime\":18446744073709551615,\"bootTime\":1700000000,\"procs\":3,"
              "\"os\":\"linux\",\"platform\":\"ubuntu\",\"platformFamily\":\"debian\",\"platformVersion\":\"20.04\","
              "\"kernelVersion\":\"5.15.0\",\"kernelArch\":\"mips\",\"virtualizationSystem\":\"docker\","
              "\"virtualizationRole\":\"guest\",\"hostid\":\"\"}");
}
