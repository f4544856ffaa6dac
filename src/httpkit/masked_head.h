// A request head as log entries show it, with the access key masked at the
// places a request can carry it. Nothing else in the head is changed: a
// short or common key ("k", ":", "host") leaves every other text as sent.
#pragma once

#include <string>
#include <string_view>

#include "httpkit/request.h"

namespace vesk::httpkit {

// The request line, Host, then the other headers in arrival order, CR LF
// separated and ending in an empty line. Shown masked:
// - Authorization and Proxy-Authorization as "*";
// - the value of the key header, and of every `key` query piece, as "***"
//   (nothing for an empty value). Query pieces are split at "&" and ";";
//   from a `key` part on, the rest of its piece is masked (a key may hold ";");
// - any header value, query piece value or cookie value that is `key`
//   (as sent or with its %-escapes undone) as "***";
// - in a header value holding "?" (a URL such as a Referer), its query
//   pieces as in the request line; in a Cookie, the `key` cookie's value.
// An empty `key` (none is configured) masks only the named places.
std::string maskedRequestHead(const Request& req, std::string_view key);

}  // namespace vesk::httpkit
