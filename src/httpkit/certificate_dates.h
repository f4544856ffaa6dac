// The validity of a certificate, read from its PEM text, and the warning an
// operator gets at start when it has run out, has not begun, or runs out
// soon. The agent serves all the same: a router's clock may be wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vesk::httpkit {

// Seconds since 1970-01-01 00:00:00 UTC.
struct CertificateDates {
    std::int64_t notBefore = 0;
    std::int64_t notAfter = 0;
};

// The dates of the first certificate in `pem` (the server's own, in a
// chain file); an error when there is none that can be read.
Result<CertificateDates> certificateDates(std::string_view pem);

// How long before its end a certificate is warned about.
constexpr std::int64_t kExpiryWarningSeconds = 14 * 24 * 3600;

// The warning line for the certificate file `path` at `now`, or nothing:
// expired, not valid yet, or expiring within kExpiryWarningSeconds.
std::optional<std::string> certificateWarning(const std::string& path, const CertificateDates& dates,
                                              std::int64_t now);

// "2026-12-18 02:12:16 UTC".
std::string utcText(std::int64_t seconds);

}  // namespace vesk::httpkit
