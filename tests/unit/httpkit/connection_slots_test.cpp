#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <string>
#include <vector>

#include "httpkit/connection_slots.h"

using namespace vesk::httpkit;
using namespace std::chrono_literals;

namespace {

ClientKey v4(const char* text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, text, &a.sin_addr);
    return clientKeyOf(reinterpret_cast<sockaddr*>(&a), sizeof a);
}

ClientKey v6(const char* text) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, text, &a.sin6_addr);
    return clientKeyOf(reinterpret_cast<sockaddr*>(&a), sizeof a);
}

TEST(ClientKey, OneKeyPerIpv4AddressPerIpv6Slash64AndPerLinkLocalAddress) {
    EXPECT_EQ(v4("192.0.2.7"), v6("::ffff:192.0.2.7"));
    EXPECT_NE(v4("192.0.2.7"), v4("192.0.2.8"));
    EXPECT_EQ(v6("2001:db8:1:2::1"), v6("2001:db8:1:2:ffff::9"));
    EXPECT_NE(v6("2001:db8:1:2::1"), v6("2001:db8:1:3::1"));
    // An IPv6 prefix never collides with an IPv4 address.
    EXPECT_NE(v4("32.1.13.184"), v6("2001:db8::1"));
    EXPECT_NE(v4("0.0.0.0"), v6("::1"));
    // Every host of a link shares the link-local prefix: each is a client.
    EXPECT_NE(v6("fe80::1"), v6("fe80::2"));
    EXPECT_EQ(v6("fe80::1"), v6("fe80::1"));
}

// The slot table, with the descriptors it interrupts recorded.
struct Table {
    std::vector<int> interrupted;
    ConnectionSlots slots;
    ConnectionSlots::Clock::time_point t0 = ConnectionSlots::Clock::now();
    Table(std::size_t total, std::size_t perClient)
        : slots(total, perClient, [this](int fd) { interrupted.push_back(fd); }) {}
    ConnectionSlots::Admission admit(const char* client, int fd, int second) {
        return slots.admit(v4(client), fd, t0 + std::chrono::seconds(second));
    }
};

TEST(ConnectionSlots, FullTableGivesTheLongestIdleSlotToTheNewcomer) {
    Table t(3, 3);
    auto a = t.admit("10.0.0.1", 11, 0);  // idle since 0 (never sent a byte)
    auto b = t.admit("10.0.0.2", 12, 1);
    auto c = t.admit("10.0.0.3", 13, 2);
    ASSERT_TRUE(a.admitted && b.admitted && c.admitted);
    EXPECT_TRUE(t.slots.startRequest(a.id));  // busy: never taken
    t.slots.becomeIdle(c.id, t.t0 + 5s);      // answered, idle again since 5

    auto d = t.admit("10.0.0.4", 14, 6);
    ASSERT_TRUE(d.admitted);
    EXPECT_EQ(t.interrupted, std::vector<int>{12});
    EXPECT_FALSE(t.slots.startRequest(b.id));  // its thread ends
    EXPECT_EQ(t.slots.held(), 3u);
    t.slots.release(b.id);
    EXPECT_EQ(t.slots.held(), 3u);  // the taken slot was counted out when taken

    auto e = t.admit("10.0.0.5", 15, 7);  // c idle since 5, d since 6
    ASSERT_TRUE(e.admitted);
    EXPECT_EQ(t.interrupted, (std::vector<int>{12, 13}));
}

TEST(ConnectionSlots, NewcomerIsRefusedOnlyWhenNoSlotIsIdle) {
    Table t(2, 2);
    auto a = t.admit("10.0.0.1", 11, 0);
    auto b = t.admit("10.0.0.2", 12, 0);
    ASSERT_TRUE(t.slots.startRequest(a.id));
    ASSERT_TRUE(t.slots.startRequest(b.id));
    EXPECT_FALSE(t.admit("10.0.0.3", 13, 1).admitted);
    EXPECT_TRUE(t.interrupted.empty());
    t.slots.release(a.id);
    EXPECT_TRUE(t.admit("10.0.0.3", 13, 2).admitted);
}

TEST(ConnectionSlots, ClientBeyondItsShareTakesOnlyItsOwnIdleSlots) {
    Table t(8, 2);
    auto other = t.admit("10.0.0.9", 19, 0);  // idle longest of all
    auto a = t.admit("10.0.0.1", 11, 1);
    auto b = t.admit("10.0.0.1", 12, 2);
    ASSERT_TRUE(other.admitted && a.admitted && b.admitted);

    auto c = t.admit("10.0.0.1", 13, 3);  // at its share: its own longest idle goes
    ASSERT_TRUE(c.admitted);
    EXPECT_EQ(t.interrupted, std::vector<int>{11});

    ASSERT_TRUE(t.slots.startRequest(b.id));
    ASSERT_TRUE(t.slots.startRequest(c.id));
    // Its own are busy: refused though slots are free and another's is idle.
    EXPECT_FALSE(t.admit("10.0.0.1", 14, 4).admitted);
    EXPECT_EQ(t.interrupted, std::vector<int>{11});
    EXPECT_TRUE(t.admit("10.0.0.2", 15, 4).admitted);  // anyone else still gets in
}

TEST(ConnectionSlots, ShareLeavesAReserveOfAQuarterAtMost64) {
    EXPECT_EQ(perClientShare(512), 448u);
    EXPECT_EQ(perClientShare(336), 272u);
    EXPECT_EQ(perClientShare(40), 30u);
    EXPECT_EQ(perClientShare(8), 6u);
    EXPECT_EQ(perClientShare(3), 2u);
    EXPECT_EQ(perClientShare(1), 1u);
}

}  // namespace
