#include "httpkit/connection_slots.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace vesk::httpkit {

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
            std::memcpy(key.bytes.data() + 1, &v6->sin6_addr, IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr) ? 16 : 8);
        }
    }
    return key;
}

ConnectionSlots::ConnectionSlots(std::size_t total, std::size_t perClient, std::function<void(int)> interrupt)
    : total_(total > 0 ? total : 1),
      perClient_(perClient > 0 ? perClient : 1),
      interrupt_(interrupt ? std::move(interrupt) : [](int fd) { ::shutdown(fd, SHUT_RDWR); }) {}

std::map<ConnectionSlots::Id, ConnectionSlots::Slot>::iterator ConnectionSlots::longestIdle(const ClientKey* client) {
    auto best = slots_.end();
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
        const Slot& s = it->second;
        if (!s.idle || s.taken || (client && s.client != *client)) continue;
        if (best == slots_.end() || s.idleSince < best->second.idleSince) best = it;
    }
    return best;
}

void ConnectionSlots::take(std::map<Id, Slot>::iterator victim) {
    Slot& s = victim->second;
    s.taken = true;
    --heldCount_;
    if (--byClient_[s.client] == 0) byClient_.erase(s.client);
    interrupt_(s.fd);
}

ConnectionSlots::Admission ConnectionSlots::admit(const ClientKey& client, int fd, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto own = byClient_.find(client);
    if (own != byClient_.end() && own->second >= perClient_) {
        auto victim = longestIdle(&client);
        if (victim == slots_.end()) return {};
        take(victim);
    } else if (heldCount_ >= total_) {
        auto victim = longestIdle(nullptr);
        if (victim == slots_.end()) return {};
        take(victim);
    }
    const Id id = nextId_++;
    slots_.emplace(id, Slot{client, fd, true, false, now});
    ++heldCount_;
    ++byClient_[client];
    return {true, id};
}

bool ConnectionSlots::startRequest(Id id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = slots_.find(id);
    if (it == slots_.end() || it->second.taken) return false;
    it->second.idle = false;
    return true;
}

void ConnectionSlots::becomeIdle(Id id, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = slots_.find(id);
    if (it == slots_.end() || it->second.taken) return;
    it->second.idle = true;
    it->second.idleSince = now;
}

void ConnectionSlots::release(Id id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = slots_.find(id);
    if (it == slots_.end()) return;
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
