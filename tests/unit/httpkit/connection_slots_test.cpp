#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdio>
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
    ConnectionSlots::Clock::time_point at(double second) const {
        return t0 + std::chrono::duration_cast<ConnectionSlots::Clock::duration>(std::chrono::duration<double>(second));
    }
    ConnectionSlots::Admission admit(const char* client, int fd, double second) {
        return slots.admit(v4(client), fd, at(second));
    }
    bool start(const ConnectionSlots::Admission& a, double second) { return slots.startRequest(a.id, at(second)); }
    // A whole request read at `second`, its key shown, answered and idle again.
    void keyedRequest(const ConnectionSlots::Admission& a, double second) {
        ASSERT_TRUE(start(a, second));
        slots.requestRead(a.id);
        slots.vouch(a.id, at(second));
        slots.becomeIdle(a.id, at(second));
    }
};

TEST(ConnectionSlots, FullTableGivesTheLongestIdleSlotToTheNewcomer) {
    Table t(3, 3);
    auto a = t.admit("10.0.0.1", 11, 0);  // idle since 0 (never sent a byte)
    auto b = t.admit("10.0.0.2", 12, 1);
    auto c = t.admit("10.0.0.3", 13, 2);
    ASSERT_TRUE(a.admitted && b.admitted && c.admitted);
    EXPECT_TRUE(t.start(a, 0.5));        // busy: not taken before it stalls
    t.slots.becomeIdle(c.id, t.at(5));    // answered, idle again since 5

    t.slots.requestRead(a.id);  // being answered: never stalled
    auto d = t.admit("10.0.0.4", 14, 6);
    ASSERT_TRUE(d.admitted);
    EXPECT_EQ(t.interrupted, std::vector<int>{12});
    EXPECT_FALSE(t.start(b, 6));  // its thread ends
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
    ASSERT_TRUE(t.start(a, 0));
    ASSERT_TRUE(t.start(b, 0));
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

    ASSERT_TRUE(t.start(b, 3.5));
    ASSERT_TRUE(t.start(c, 3.5));
    // Its own are busy: refused though slots are free and another's is idle.
    EXPECT_FALSE(t.admit("10.0.0.1", 14, 4).admitted);
    EXPECT_EQ(t.interrupted, std::vector<int>{11});
    EXPECT_TRUE(t.admit("10.0.0.2", 15, 4).admitted);  // anyone else still gets in
}

TEST(ConnectionSlots, AHeadStillBeingReadAfterTwoSecondsIsTakenLikeAnIdleConnection) {
    Table t(2, 2);
    auto slow = t.admit("10.0.0.1", 11, 0);
    auto fresh = t.admit("10.0.0.2", 12, 0);
    ASSERT_TRUE(t.start(slow, 1));   // one byte at 1, nothing more
    ASSERT_TRUE(t.start(fresh, 2));  // its first byte at 2
    EXPECT_FALSE(t.admit("10.0.0.3", 13, 2.9).admitted);  // neither has stalled yet
    auto c = t.admit("10.0.0.3", 13, 3.1);
    ASSERT_TRUE(c.admitted);
    EXPECT_EQ(t.interrupted, std::vector<int>{11});
    // A client beyond its share takes its own stalled head too.
    Table own(4, 1);
    auto first = own.admit("10.0.0.1", 21, 0);
    ASSERT_TRUE(own.start(first, 0));
    EXPECT_FALSE(own.admit("10.0.0.1", 22, 1).admitted);
    EXPECT_TRUE(own.admit("10.0.0.1", 22, 2.5).admitted);
    EXPECT_EQ(own.interrupted, std::vector<int>{21});
}

TEST(ConnectionSlots, AClientThatShowedTheKeyKeepsItsPlaceAgainstClientsThatHaveNot) {
    // The dashboard's keep-alive connection, idle longest of all; every
    // other slot holds a head that has not stalled yet.
    Table t(4, 3);
    auto dashboard = t.admit("10.0.0.1", 11, 0);
    t.keyedRequest(dashboard, 0);
    std::vector<ConnectionSlots::Admission> crowd;
    for (int fd = 20; fd < 23; ++fd) {
        crowd.push_back(t.admit(fd < 22 ? "10.0.0.2" : "10.0.0.3", fd, 10));
        ASSERT_TRUE(t.start(crowd.back(), 10));
    }
    EXPECT_FALSE(t.admit("10.0.0.3", 23, 11).admitted);  // not the dashboard's idle slot
    EXPECT_TRUE(t.interrupted.empty());
    // The dashboard's new connection takes a busy one of the crowd, the
    // oldest; another keyed client would too.
    ASSERT_TRUE(t.admit("10.0.0.1", 12, 11).admitted);
    EXPECT_EQ(t.interrupted, std::vector<int>{20});
    // Idle and stalled connections of clients that never showed the key go
    // before the dashboard's, even when its idle one is older.
    Table u(3, 3);
    auto d = u.admit("10.0.0.1", 11, 0);
    u.keyedRequest(d, 0);
    auto idle = u.admit("10.0.0.2", 12, 5);
    auto stalled = u.admit("10.0.0.3", 13, 5);
    ASSERT_TRUE(u.start(stalled, 5));
    ASSERT_TRUE(u.admit("10.0.0.4", 14, 8).admitted);
    ASSERT_TRUE(u.admit("10.0.0.1", 15, 8).admitted);
    EXPECT_EQ(u.interrupted, (std::vector<int>{13, 12}));
    (void)idle;
}

TEST(ConnectionSlots, TrustEndsAnHourAfterTheLastKeyAndOnlyTheLatestClientsAreRemembered) {
    Table t(2, 2);
    auto a = t.admit("10.0.0.1", 11, 0);
    t.keyedRequest(a, 0);
    EXPECT_TRUE(t.slots.trusted(v4("10.0.0.1"), t.at(3599)));
    EXPECT_FALSE(t.slots.trusted(v4("10.0.0.1"), t.at(3600)));
    EXPECT_FALSE(t.slots.trusted(v4("10.0.0.2"), t.at(1)));
    t.slots.release(a.id);

    Table many(1, 1);
    char name[32];
    for (std::size_t i = 0; i <= kTrustedClientsKept; ++i) {
        std::snprintf(name, sizeof name, "10.1.%zu.%zu", i / 256, i % 256);
        auto c = many.admit(name, 30, double(i));
        ASSERT_TRUE(c.admitted);
        many.keyedRequest(c, double(i));
        many.slots.release(c.id);
    }
    const double now = double(kTrustedClientsKept);
    EXPECT_FALSE(many.slots.trusted(v4("10.1.0.0"), many.at(now)));  // the first, forgotten
    EXPECT_TRUE(many.slots.trusted(v4("10.1.0.1"), many.at(now)));
    std::snprintf(name, sizeof name, "10.1.%zu.%zu", kTrustedClientsKept / 256, kTrustedClientsKept % 256);
    EXPECT_TRUE(many.slots.trusted(v4(name), many.at(now)));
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
