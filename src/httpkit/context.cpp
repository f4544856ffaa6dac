#include "httpkit/context.h"

#include <limits>

namespace vesk::httpkit {

namespace {

// Past any real chain length, and far from overflow when incremented.
constexpr std::size_t kAborted = std::numeric_limits<std::size_t>::max() / 2;
// "Before the first handler": next() increments to 0.
constexpr std::size_t kBeforeStart = std::numeric_limits<std::size_t>::max();

}  // namespace

void Response::setHeader(std::string_view name, std::string value) {
    std::erase_if(headers, [&](const Header& h) { return sameHeaderName(h.name, name); });
    headers.push_back({std::string(name), std::move(value)});
}

Context::Context(Request request) : request_(std::move(request)), params_(parseQuery(request_.rawQuery)) {}

std::string Context::header(std::string_view name) const {
    const std::string* v = findHeader(request_.headers, name);
    return v ? *v : std::string();
}

std::string Context::query(std::string_view name) const { return firstValue(params_, name); }

void Context::status(int code) {
    if (!response_.written) response_.status = code;
}

void Context::write(std::string_view bytes) {
    response_.written = true;
    response_.body.append(bytes);
}

void Context::run(const Chain& chain) {
    chain_ = &chain;
    index_ = kBeforeStart;
    next();
}

void Context::next() {
    if (!chain_) return;
    for (++index_; index_ < chain_->size(); ++index_) (*chain_)[index_](*this);
}

void Context::abort() { index_ = kAborted; }

bool Context::aborted() const { return index_ >= kAborted && index_ != kBeforeStart; }

}  // namespace vesk::httpkit
