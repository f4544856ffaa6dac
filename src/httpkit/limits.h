// The limits of the HTTP service, all in one place. A dashboard polls with
// a short GET every few seconds on a keep-alive connection and never comes
// near any of them; they bound what any other client on the network can
// make a small router hold.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vesk::httpkit {

struct ServerLimits {
    // Request head: request line and header lines. Room for long cookies
    // or authorization headers. Chunk-size lines, chunk extensions and
    // trailers count here too: they are head-like text that no route uses.
    // Over it: 431, then the connection closes. Fixed, because it is also
    // the size of each connection's read buffer (a head is parsed whole),
    // which lives on the connection thread's stack and so goes back to the
    // system with it.
    static constexpr std::uint32_t headBytes = 16 * 1024;
    // Request body (chunk data, or what Content-Length announces). No route
    // uses a body; up to this much is read through a fixed buffer and
    // dropped so the connection stays usable. Over it: 413, then close.
    std::uint64_t bodyBytes = 64 * 1024;
    // From accept to the first byte of the first request: a connection
    // that sends nothing holds a thread and a descriptor for nothing.
    std::chrono::milliseconds firstByte{30'000};
    // From a request's first byte to its last (head and body): a client
    // dribbling a head one byte at a time cannot hold a connection for
    // longer. Over it: 408, then close.
    std::chrono::milliseconds request{30'000};
    // An idle keep-alive connection between requests. Well above any
    // dashboard's polling interval, so its connection is never closed
    // under it, while idle connections left by others do not pile up.
    std::chrono::milliseconds idle{120'000};
    // Writing one answer. A /stat answer is a few kilobytes, which any
    // live client takes in milliseconds; a client that pipelines requests
    // and never reads pins a thread and kernel send buffers until then.
    std::chrono::milliseconds write{30'000};
    // Connections served at once. 512 threads with 256 KiB stacks take
    // 128 MiB of a 32-bit router's address space. Lowered further when the
    // descriptor limit cannot serve that many (connectionCap). When every
    // slot is held, a newcomer takes the slot of the connection idle
    // longest (waiting for its first or next request), and one client (an
    // IPv4 address or an IPv6 /64) holds all but a reserve for the others
    // (perClientShare), taking its own idle ones beyond that: so no client
    // can keep a dashboard out by holding connections open. Only when no
    // connection is idle does the newcomer get 503 with
    // "Connection: close", written without blocking.
    std::size_t connections = 512;
};

// Each connection's socket send buffer (SO_SNDBUF; Linux doubles it for
// its bookkeeping, so 128 KiB of kernel memory at most). It holds a whole
// ordinary answer (a few KiB) and a good part of a 5,000-interface one
// (365 KB), which a reading client drains in milliseconds; left to itself
// the kernel grows the buffer of a client that never reads to megabytes,
// takes every answer whole, and the write limit never applies.
constexpr int kSendBufferBytes = 64 * 1024;

// Descriptors one connection may need at once: its socket, and while it
// builds a snapshot, a host file or the two ends of a command's pipe.
constexpr std::uint64_t kDescriptorsPerConnection = 3;
// Descriptors kept apart from the connections: standard input, output and
// error, the listening socket, the socket accepted to be answered 503, and
// room for the libraries.
constexpr std::uint64_t kReservedDescriptors = 16;

// The connections the service takes at once: `wanted`, or fewer when the
// descriptor limit `descriptors` (RLIMIT_NOFILE) would not let every one of
// them build a snapshot, so a dashboard's connection never fails to open a
// host file however many idle connections others hold. At least 1.
std::size_t connectionCap(std::size_t wanted, std::uint64_t descriptors);

}  // namespace vesk::httpkit
