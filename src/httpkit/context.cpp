#include "httpkit/context.h"

#include "httpkit/connection_slots.h"

namespace vesk::httpkit {

void Response::setHeader(std::string_view name, std::string value) {
    std::erase_if(headers, [&](const Header& h) { return sameHeaderName(h.name, name); });
    headers.push_back({std::string(name), std::move(value)});
}

Context::Context(Request request) : request_(std::move(request)), params_(parseQuery(request_.rawQuery)) {}

void Context::vouchForClient() const {
    if (lease_) lease_->vouch();
}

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
    aborted_ = false;
    runFrom(0);
}

void Context::next() {
    if (chain_) runFrom(running_ + 1);
}

// A handler that calls next() runs the rest of the chain itself; the loop
// it was called from then finds `running_` past the end and stops too.
void Context::runFrom(std::size_t first) {
    for (running_ = first; !aborted_ && running_ < chain_->size(); ++running_) (*chain_)[running_](*this);
}

void Context::abort() { aborted_ = true; }

bool Context::aborted() const { return aborted_; }

}  // namespace vesk::httpkit
