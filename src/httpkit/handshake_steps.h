// Where TLS handshakes do their arithmetic. A full handshake costs the
// agent from under a millisecond (ECDSA on a server) to tens of
// milliseconds (RSA-4096, or ECDSA on a router), and a client can ask for
// one with a replayed ClientHello at almost no cost of its own. So the
// handshake steps of every connection run here, one at a time on one
// thread of the pool, instead of on each connection's own thread:
//
// - a flood of handshakes takes one processor at most, never all of them;
// - a client that has shown the right key is served before every other
//   (a dashboard's next handshake waits for at most the step under way);
//   the others are served newest first, so under a flood the steps whose
//   clients are most likely still waiting go first, and steps whose
//   deadline passes in the queue are never run;
// - what the library keeps per thread for its arithmetic (Debian's
//   wolfSSL: about 1 MiB of precomputed ECC points per thread, and its
//   thread-local data) lives on that one thread, not on every connection
//   that stalls in its handshake; the thread lets go of it when the queue
//   runs dry (`idle`).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "core/thread_pool.h"

namespace vesk::httpkit {

class HandshakeSteps {
public:
    using Clock = std::chrono::steady_clock;

    // How long the stepping thread waits for a next step before it lets go
    // of what the library keeps for it and goes back to the pool: building
    // the precomputed points again costs a handshake about four times its
    // arithmetic, so a dashboard's handshakes a few seconds apart, and
    // every handshake of a burst, find them ready.
    static constexpr std::chrono::seconds kLinger{30};

    // `idle` runs on the stepping thread when it has waited `linger` for a
    // next step in vain, before it goes back to the pool.
    explicit HandshakeSteps(std::function<void()> idle = {}, ThreadPool& pool = processThreadPool(),
                            std::chrono::milliseconds linger = kLinger);
    HandshakeSteps(const HandshakeSteps&) = delete;
    HandshakeSteps& operator=(const HandshakeSteps&) = delete;

    enum class Outcome {
        ran,
        timedOut,  // `deadline` passed before the step's turn came; it never ran
        gone,      // the connection closed (or was taken) while the step waited; it never ran
    };
    // Runs `step` on the stepping thread for the connected socket
    // `connection`, and returns once it has run, or without running it
    // when the deadline passes or the connection closes first: a step
    // waits here without a wake-up until then. When no thread can be
    // started, the step runs here.
    Outcome run(const std::function<void()>& step, bool trusted, Clock::time_point deadline, int connection);

    // Steps waiting for their turn (for tests and measurements).
    std::size_t waiting() const;

private:
    struct State;
    std::shared_ptr<State> state_;  // shared with the stepping thread, which may outlive this object
};

}  // namespace vesk::httpkit
