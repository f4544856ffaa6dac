// One HTTP request as the handlers see it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vesk::httpkit {

struct Header {
    std::string name;
    std::string value;
};

// Header names compare without regard to ASCII case.
bool sameHeaderName(std::string_view a, std::string_view b);

// Value of the first header of that name (case-insensitive), or nullptr.
const std::string* findHeader(const std::vector<Header>& headers, std::string_view name);

// "Content-Type" for "content-type": upper case at the start and after
// each "-", lower case elsewhere.
std::string canonicalHeaderName(std::string_view name);

// True when a request's Transfer-Encoding (its header lines' values, joined
// with commas; nullopt when it has none) frames its body the only way this
// server reads one: no coding at all, or a single "chunked". Anything else
// (an unknown coding, "gzip, chunked", "chunked, chunked") cannot be framed
// safely: reading the bytes after the head as the next request would let a
// proxy in front smuggle a request past its own checks.
bool transferEncodingIsReadable(const std::optional<std::string>& joinedValues);

struct Request {
    std::string method;
    std::string target;    // request target exactly as received
    std::string path;      // percent-decoded, not cleaned
    std::string rawQuery;  // after the first "?", as received
    unsigned version = 11; // 10 or 11
    std::vector<Header> headers;  // in arrival order
};

// Splits the target into path and query. Origin form ("/stat?x=1"),
// absolute form ("http://host/stat") and "*" are accepted; any other
// target, or a path with a malformed percent escape, is an error.
Result<Request> makeRequest(std::string method, std::string target, std::vector<Header> headers,
                            unsigned version = 11);

}  // namespace vesk::httpkit
