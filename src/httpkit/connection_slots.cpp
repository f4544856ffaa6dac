/*
 * Keeps a locked table of open connections and decides, when a newcomer finds its client's share
 * or the whole table full, whose slot it takes over. A session is admitted, then moves its slot
 * through idle, reading and answering, and releases it at the end. Phase and start time, together
 * with the trust map fed by vouching, rank the candidates for eviction. An evicted slot leaves the
 * counts at once but stays in the table, marked taken, until its own session releases it.
 */
#include "httpkit/connection_slots.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <tuple>

namespace vesk::httpkit {

// A null peer, another family or a length too short for its family leaves the key as initialised,
// so all such peers count as one client and share one allowance.
ClientKey clientKeyOf(const sockaddr* peer, socklen_t length) {
    ClientKey key;
    if (peer == nullptr) return key;
    if (peer->sa_family == AF_INET && std::size_t(length) >= sizeof(sockaddr_in)) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(peer);
        key.bytes[0] = 4;
        std::memcpy(key.bytes.data() + 1, &v4->sin_addr, 4);
    } else if (peer->sa_family == AF_INET6 && std::size_t(length) >= sizeof(sockaddr_in6)) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(peer);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            // The same client as over IPv4: a dual-stack socket sees IPv4 peers so.
            key.bytes[0] = 4;
            std::memcpy(key.bytes.data() + 1, &v6->sin6_addr.s6_addr[12], 4);
        } else {
            key.bytes[0] = 6;
            // Bytes not copied keep their initial value, so whole-array comparison sees only the
            // /64 prefix unless the address is link-local.
            std::memcpy(key.bytes.data() + 1, &v6->sin6_addr, IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr) ? 16 : 8);
        }
    }
    return key;
}

ConnectionSlots::ConnectionSlots(std::size_t total, std::size_t perClient, std::function<void(int)> interrupt)
    : total_(total > 0 ? total : 1),
      perClient_(perClient > 0 ? perClient : 1),
      interrupt_(interrupt ? std::move(interrupt) : [](int fd) { ::shutdown(fd, SHUT_RDWR); }) {}

// The caller holds `mutex_`, which is not recursive. An entry exactly kTrustedFor old no longer
// counts.
bool ConnectionSlots::trustedLocked(const ClientKey& client, Clock::time_point now) const {
    auto it = trusted_.find(client);
    return it != trusted_.end() && now - it->second < kTrustedFor;
}

bool ConnectionSlots::trusted(const ClientKey& client, Clock::time_point now) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return trustedLocked(client, now);
}

bool ConnectionSlots::trustedConnection(Id id, Clock::time_point now) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = slots_.find(id);
    return it != slots_.end() && trustedLocked(it->second.client, now);
}

ConnectionSlots::Slots::iterator ConnectionSlots::victim(const ClientKey* client, bool newcomerTrusted,
                                                         Clock::time_point now) {
    // Lower ranks go first: a client that is not trusted before one that
    // is, then stalled, idle, busy, then the one in its phase longest.
    auto best = slots_.end();
    std::tuple<bool, int, Clock::time_point> bestRank;
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
        const Slot& s = it->second;
        // A taken slot has already been given away and left the counts, so taking it again would
        // free nothing.
        if (s.taken || (client && s.client != *client)) continue;
        const bool stalled = s.phase == Phase::reading && now - s.since >= kStalledAfter;
        const int kind = stalled ? 0 : s.phase == Phase::idle ? 1 : 2;
        // Among one client's own slots trust would not tell them apart, so it is left out of the
        // rank.
        const bool slotTrusted = client == nullptr && trustedLocked(s.client, now);
        const bool busy = kind == 2;
        // Its own client's: stalled or idle ones. Anyone's: a trusted
        // client's stalled or idle ones for a trusted newcomer only, and
        // busy ones of an untrusted client for a trusted newcomer only.
        if (busy && (client || slotTrusted || !newcomerTrusted)) continue;
        if (slotTrusted && !newcomerTrusted) continue;
        // Compared field by field: an idle slot of an untrusted client (false, 1) goes before a
        // stalled one of a trusted client (true, 0), and `since` decides only between equals.
        const std::tuple<bool, int, Clock::time_point> rank{slotTrusted, kind, s.since};
        if (best == slots_.end() || rank < bestRank) {
            best = it;
            bestRank = rank;
        }
    }
    return best;
}

// Uncounts the slot before its thread has noticed, so the newcomer fits immediately. `interrupt_`
// runs under the lock and so must not call back into this object.
void ConnectionSlots::take(Slots::iterator victim) {
    Slot& s = victim->second;
    s.taken = true;
    --heldCount_;
    if (--byClient_[s.client] == 0) byClient_.erase(s.client);
    interrupt_(s.fd);
}

ConnectionSlots::Admission ConnectionSlots::admit(const ClientKey& client, int fd, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto own = byClient_.find(client);
    // Checked before the total: swapping one of the client's own slots leaves `heldCount_` as it
    // was, so a full table needs no second eviction.
    if (own != byClient_.end() && own->second >= perClient_) {
        auto v = victim(&client, false, now);
        if (v == slots_.end()) return {};
        take(v);
    } else if (heldCount_ >= total_) {
        auto v = victim(nullptr, trustedLocked(client, now), now);
        if (v == slots_.end()) return {};
        take(v);
    }
    const Id id = nextId_++;
    slots_.emplace(id, Slot{client, fd, Phase::idle, false, now});
    ++heldCount_;
    ++byClient_[client];
    return {true, id};
}

bool ConnectionSlots::startRequest(Id id, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = slots_.find(id);
    if (it == slots_.end() || it->second.taken) return false;
    it->second.phase = Phase::reading;
    it->second.since = now;
    return true;
}

// `since` is left at the start of reading, so a busy slot is ranked by when its request began.
void ConnectionSlots::requestRead(Id id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = slots_.find(id);
    if (it == slots_.end() || it->second.taken) return;
    it->second.phase = Phase::answering;
}

void ConnectionSlots::becomeIdle(Id id, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = slots_.find(id);
    if (it == slots_.end() || it->second.taken) return;
    it->second.phase = Phase::idle;
    it->second.since = now;
}

void ConnectionSlots::vouch(Id id, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = slots_.find(id);
    if (it == slots_.end()) return;
    trusted_[it->second.client] = now;
    // Each call adds at most one client, so dropping a single entry restores the limit: the 257th
    // pushes out the one seen longest ago.
    if (trusted_.size() <= kTrustedClientsKept) return;
    auto oldest = trusted_.begin();
    for (auto t = trusted_.begin(); t != trusted_.end(); ++t)
        if (t->second < oldest->second) oldest = t;
    trusted_.erase(oldest);
}
void ConnectionSlots::release(Id id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = slots_.find(id);
    if (it == slots_.end()) return;
    // take() has already uncounted a taken slot; counting it down again would let in more than
    // `total_`.
    if (!it->second.taken) {
        --heldCount_;
        if (--byClient_[it->second.client] == 0) byClient_.erase(it->second.client);
    }
    slots_.erase(it);
}

std::size_t ConnectionSlots::held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heldCount_;
}

}  // namespace vesk::httpkit
