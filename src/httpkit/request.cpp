/*
 * Turns a received request line and headers into a Request, and answers questions about its
 * headers. makeRequest strips an absolute-form prefix, cuts the target at the first "?" and
 * decodes only the path; the query stays raw for parseQuery. The header functions compare and
 * rewrite names byte by byte, and transferEncodingIsReadable borrows that comparison for coding
 * names.
 */
#include "httpkit/request.h"

#include <cctype>

#include "httpkit/query.h"

namespace vesk::httpkit {

namespace {

// Length of "scheme://authority" at the start of an absolute-form target,
// or 0 when the target has no such prefix.
std::size_t absolutePrefix(std::string_view t) {
    std::size_t i = 0;
    if (t.empty() || !std::isalpha(static_cast<unsigned char>(t[0]))) return 0;
    while (i < t.size() && (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '+' || t[i] == '-' ||
                            t[i] == '.'))
        ++i;
    if (t.substr(i, 3) != "://") return 0;
    std::size_t end = t.find_first_of("/?", i + 3);
    return end == std::string_view::npos ? t.size() : end;
}

}  // namespace

bool sameHeaderName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool transferEncodingIsReadable(const std::optional<std::string>& joinedValues) {
    if (!joinedValues) return true;
    std::size_t codings = 0;
    bool chunked = false;
    std::string_view rest = *joinedValues;
    while (true) {
        const std::size_t comma = rest.find(',');
        std::string_view coding = rest.substr(0, comma);
        while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
        while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
        if (!coding.empty()) {  // a list may hold empty elements
            ++codings;
            // Holds the last coding seen; the count of 1 below makes it the only one. "chunked,"
            // passes, "gzip, chunked" counts 2 and fails, and an empty value counts 0 and fails.
            chunked = sameHeaderName(coding, "chunked");
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return codings == 1 && chunked;
}

const std::string* findHeader(const std::vector<Header>& headers, std::string_view name) {
    for (const auto& h : headers)
        if (sameHeaderName(h.name, name)) return &h.value;
    return nullptr;
}

std::string canonicalHeaderName(std::string_view name) {
    std::string out(name);
    bool upper = true;
    for (char& c : out) {
        auto b = static_cast<unsigned char>(c);
        c = char(upper ? std::toupper(b) : std::tolower(b));
        upper = c == '-';
    }
    return out;
}

Result<Request> makeRequest(std::string method, std::string target, std::vector<Header> headers,
                            unsigned version) {
    std::string_view rest = target;
    if (rest != "*" && (rest.empty() || rest[0] != '/')) {
        std::size_t prefix = absolutePrefix(rest);
        if (prefix == 0) return Error{"invalid URI for request"};
        rest.remove_prefix(prefix);
    }
    std::string_view rawPath = rest;
    std::string_view rawQuery;
    if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
        rawPath = rest.substr(0, q);
        rawQuery = rest.substr(q + 1);
    }
    // Decoded after the cut at "?", so "%3F" becomes a "?" within the path and starts no query.
    auto path = unescape(rawPath, false);
    if (!path) return Error{"invalid URL escape in request path"};

    Request r;
    r.method = std::move(method);
    r.path = std::move(*path);
    r.rawQuery = std::string(rawQuery);
    // Moved only now: rest, rawPath and rawQuery are views into target, so the query had to be
    // copied first.
    r.target = std::move(target);
    r.version = version;
    r.headers = std::move(headers);
    return r;
}

}  // namespace vesk::httpkit
