#include "httpkit/masked_head.h"

#include <algorithm>

#include "httpkit/query.h"

namespace vesk::httpkit {

namespace {

constexpr std::string_view kMask = "***";

// True when `value`, as sent or with its %-escapes undone ("+" as a blank
// in a query), is the key.
bool isKey(std::string_view value, std::string_view key, bool inQuery) {
    if (key.empty()) return false;
    if (value == key) return true;
    auto plain = unescape(value, inQuery);
    return plain && *plain == key;
}

// Where the value of a "name=value" part starts; 0 for a part without "=",
// which is all value as far as the key is concerned.
std::size_t valueStart(std::string_view part) {
    std::size_t eq = part.find('=');
    return eq == std::string_view::npos ? 0 : eq + 1;
}

// One piece of a query (between "&"). A piece may hold ";"-joined parts:
// the query reader skips such a piece, but a key sent in one is still the
// key, so from the first `key` part on the rest of the piece is masked.
std::string maskedPiece(std::string_view piece, std::string_view key) {
    // The whole value first: the key itself may hold ";".
    if (const std::size_t at = valueStart(piece); isKey(piece.substr(at), key, true))
        return std::string(piece.substr(0, at)) + std::string(kMask);
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t semi = piece.find(';', start);
        const std::string_view part = piece.substr(start, semi == std::string_view::npos ? semi : semi - start);
        const std::size_t eq = part.find('=');
        const auto name = unescape(part.substr(0, eq), true);
        if (eq != std::string_view::npos && name && *name == "key") {
            out.append(part.substr(0, eq + 1));
            if (start + eq + 1 < piece.size()) out += kMask;
            return out;
        }
        const std::size_t at = valueStart(part);
        out.append(part.substr(0, at));
        out.append(isKey(part.substr(at), key, true) ? kMask : part.substr(at));
        if (semi == std::string_view::npos) return out;
        out += ';';
        start = semi + 1;
    }
}

std::string maskedQuery(std::string_view query, std::string_view key) {
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t amp = query.find('&', start);
        out += maskedPiece(query.substr(start, amp == std::string_view::npos ? amp : amp - start), key);
        if (amp == std::string_view::npos) return out;
        out += '&';
        start = amp + 1;
    }
}

// A request target, or a URL in a header value: the query between the
// first "?" and a "#" masked, the rest as it is.
std::string maskedUrl(std::string_view url, std::string_view key) {
    const std::size_t q = url.find('?');
    if (q == std::string_view::npos) return std::string(url);
    const std::size_t hash = std::min(url.find('#', q), url.size());
    return std::string(url.substr(0, q + 1)) + maskedQuery(url.substr(q + 1, hash - q - 1), key) +
           std::string(url.substr(hash));
}

// "name=value" pieces separated by ";" (each may start with blanks): the
// `key` cookie's value and any value that is the key are masked.
std::string maskedCookies(std::string_view cookies, std::string_view key) {
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t semi = cookies.find(';', start);
        const std::string_view piece = cookies.substr(start, semi == std::string_view::npos ? semi : semi - start);
        const std::size_t at = valueStart(piece);
        const std::string_view value = piece.substr(at);
        std::string_view name = piece.substr(0, at == 0 ? 0 : at - 1);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
        const bool masked = (at > 0 && name == "key" && !value.empty()) || isKey(value, key, false);
        out.append(piece.substr(0, at));
        out.append(masked ? kMask : value);
        if (semi == std::string_view::npos) return out;
        out += ';';
        start = semi + 1;
    }
}

// `name` in its canonical form.
std::string maskedHeaderValue(std::string_view name, std::string_view value, std::string_view key) {
    if (name == "Authorization" || name == "Proxy-Authorization") return "*";
    if (name == "Key") return value.empty() ? std::string() : std::string(kMask);
    if (isKey(value, key, false)) return std::string(kMask);
    if (name == "Cookie") return maskedCookies(value, key);
    return maskedUrl(value, key);
}

}  // namespace

std::string maskedRequestHead(const Request& req, std::string_view key) {
    std::string head = req.method + " " + maskedUrl(req.target, key) + (req.version == 10 ? " HTTP/1.0" : " HTTP/1.1");
    head += "\r\n";
    if (const std::string* host = findHeader(req.headers, "Host"))
        head += "Host: " + maskedHeaderValue("Host", *host, key) + "\r\n";
    for (const auto& h : req.headers) {
        const std::string name = canonicalHeaderName(h.name);
        if (name == "Host") continue;
        head += name + ": " + maskedHeaderValue(name, h.value, key) + "\r\n";
    }
    head += "\r\n";
    return head;
}

}  // namespace vesk::httpkit
