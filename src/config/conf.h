// The configuration record: written during start-up only, read-only while
// the service runs.
#pragma once

#include <cstdint>
#include <string>

namespace vesk {

struct Conf {
    std::int32_t Mode = 0;
    std::string Key;
    std::int32_t Port = 8080;
    // The IP address the port is bound to; empty: every interface.
    std::string Listen = {};
    // HTTPS: the certificate chain and private key (PEM files), both or
    // neither; and the CA whose client certificates are admitted (none:
    // no client certificate is asked for).
    std::string TlsCert = {};
    std::string TlsKey = {};
    std::string TlsClientCa = {};
};

}  // namespace vesk
