// Who holds the service's connection slots, and whose slot a newcomer takes
// when they are all held.
//
// A connection is idle while it waits for the first byte of a request (its
// first, or the next one on a keep-alive connection); HTTP lets a server
// close such a connection at any time, and a client retries on a fresh
// one. From its first byte a request is being read, then answered; a
// connection doing either is busy. A request (or TLS handshake) still
// being read kStalledAfter after its first byte is stalled: a dashboard's
// head arrives in one packet, so a head that takes longer is a slow link
// at best, and its slot may be taken like an idle one.
//
// A client is trusted once one of its requests has shown the right key
// (the access-key check vouches for it), for kTrustedFor after the last
// one. A newcomer is admitted into a free slot; when its client already
// holds its share, it takes its own client's stalled or idle connection;
// when every slot is held, it takes, in this order, a stalled, an idle or,
// for a trusted newcomer, a busy connection of a client that is not
// trusted, then a stalled or idle one of a trusted client (a trusted
// newcomer only); oldest first within each kind. Only when none is left
// is it refused. So connections that stall in their heads cannot keep
// anyone out, however many addresses open them, and a client that has
// shown the key (a dashboard) keeps its place against every client that
// has not.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <sys/socket.h>

namespace vesk::httpkit {

// The client a connection comes from: its IPv4 address, or the /64 prefix
// of its IPv6 address (one host may use any address of its /64), or the
// whole address for a link-local one (every host of the link shares that
// prefix). The first byte tells the kinds apart.
struct ClientKey {
    std::array<std::uint8_t, 17> bytes{};
    // Spelled out: the router builds' C++ library has no <=> for arrays.
    bool operator==(const ClientKey& other) const { return bytes == other.bytes; }
    bool operator<(const ClientKey& other) const { return bytes < other.bytes; }
};

ClientKey clientKeyOf(const sockaddr* peer, socklen_t length);

// A request or handshake still being read this long after its first byte
// no longer protects its slot.
constexpr std::chrono::seconds kStalledAfter{2};
// How long a client that showed the right key stays trusted after the last
// time, and how many such clients are remembered (the ones seen longest
// ago are forgotten first): a dashboard polls every few seconds.
constexpr std::chrono::hours kTrustedFor{1};
constexpr std::size_t kTrustedClientsKept = 256;

class ConnectionSlots {
public:
    using Clock = std::chrono::steady_clock;
    using Id = std::uint64_t;

    // `interrupt` ends a connection whose slot was taken: it is called with
    // the connection's descriptor while the slot table is locked, so the
    // descriptor is still open (a connection leaves the table before its
    // descriptor is closed). The default shuts the socket down both ways,
    // which wakes its thread and tells the client.
    ConnectionSlots(std::size_t total, std::size_t perClient, std::function<void(int fd)> interrupt = {});

    struct Admission {
        bool admitted = false;
        Id id = 0;
    };
    // A new connection `fd` from `client`, accepted at `now`, idle until it
    // starts its first request.
    Admission admit(const ClientKey& client, int fd, Clock::time_point now);
    // The connection starts reading a request (or its TLS handshake) at
    // `now`, its first byte having come; false when its slot was taken
    // meanwhile, and then it must end.
    bool startRequest(Id id, Clock::time_point now);
    // The request is read whole (or the handshake done): being answered,
    // it is no longer stalled whatever the time.
    void requestRead(Id id);
    // The connection's answer is written; it waits for the next request.
    void becomeIdle(Id id, Clock::time_point now);
    // The connection's client has shown the right key at `now`.
    void vouch(Id id, Clock::time_point now);
    // The connection has ended; called before its descriptor is closed.
    void release(Id id);

    std::size_t held() const;
    std::size_t total() const { return total_; }
    std::size_t perClient() const { return perClient_; }
    bool trusted(const ClientKey& client, Clock::time_point now) const;
    // Whether the client of connection `id` is trusted.
    bool trustedConnection(Id id, Clock::time_point now) const;

private:
    enum class Phase { idle, reading, answering };
    struct Slot {
        ClientKey client;
        int fd = -1;
        Phase phase = Phase::idle;
        bool taken = false;  // interrupted; its thread has not released it yet
        Clock::time_point since;  // of the phase
    };
    using Slots = std::map<Id, Slot>;
    // The slot a newcomer takes, end() when none: among `client`'s own
    // when given, else among everyone's as the newcomer's trust allows.
    Slots::iterator victim(const ClientKey* client, bool newcomerTrusted, Clock::time_point now);
    void take(Slots::iterator victim);  // with mutex_ held
    bool trustedLocked(const ClientKey& client, Clock::time_point now) const;

    const std::size_t total_;
    const std::size_t perClient_;
    const std::function<void(int)> interrupt_;
    mutable std::mutex mutex_;
    Slots slots_;                                // every connection not yet released
    std::map<ClientKey, std::size_t> byClient_;  // slots held (not taken) per client
    std::map<ClientKey, Clock::time_point> trusted_;  // when each last showed the key
    std::size_t heldCount_ = 0;                  // slots held (not taken)
    Id nextId_ = 1;
};

// A connection's hold on its slot, as its session uses it. An empty lease
// (a session outside the server, as in tests) is never taken.
struct SlotLease {
    ConnectionSlots* slots = nullptr;
    ConnectionSlots::Id id = 0;

    bool startRequest() const { return slots == nullptr || slots->startRequest(id, ConnectionSlots::Clock::now()); }
    void requestRead() const {
        if (slots) slots->requestRead(id);
    }
    void becomeIdle() const {
        if (slots) slots->becomeIdle(id, ConnectionSlots::Clock::now());
    }
    void vouch() const {
        if (slots) slots->vouch(id, ConnectionSlots::Clock::now());
    }
    bool trusted() const { return slots != nullptr && slots->trustedConnection(id, ConnectionSlots::Clock::now()); }
};

// The share of the slots one client may hold: all but a reserve for the
// others, a quarter of the slots (at least one) and at most 64 (a dashboard needs one or
// two). So one address (or /64) holding every slot it may have, even with
// slow heads that are never taken, still leaves room for everyone else,
// while one client's burst of snapshots (a dashboard behind a proxy, 256 at
// once) still fits: 448 of 512, 272 of the 336 slots of the usual 1,024
// descriptors.
constexpr std::size_t perClientShare(std::size_t total) {
    if (total <= 1) return 1;
    const std::size_t quarter = total / 4 > 0 ? total / 4 : 1;
    return total - (quarter < 64 ? quarter : 64);
}

}  // namespace vesk::httpkit
