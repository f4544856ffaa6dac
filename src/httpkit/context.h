// The per-request context: the request, the response being built and the
// handler chain with the position of the handler now running.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "httpkit/query.h"
#include "httpkit/request.h"

namespace vesk::httpkit {

struct Response {
    int status = 200;
    std::vector<Header> headers;
    std::string body;
    // True once the head is committed (a body was written, or the status
    // was sent on its own): the status can no longer change.
    bool written = false;

    // Replaces every header of that name (case-insensitive) by one.
    void setHeader(std::string_view name, std::string value);
    const std::string* header(std::string_view name) const { return findHeader(headers, name); }
};

class Context;
struct SlotLease;
using Handler = std::function<void(Context&)>;
using Chain = std::vector<Handler>;

class Context {
public:
    explicit Context(Request request);

    const Request& request() const { return request_; }
    Response& response() { return response_; }
    const Response& response() const { return response_; }

    // First occurrence, name compared without case; "" when absent.
    std::string header(std::string_view name) const;
    // First value of the query parameter with exactly that name; "" when absent.
    std::string query(std::string_view name) const;

    // Records the status unless the head is already committed.
    void status(int code);
    // Appends to the body and commits the head.
    void write(std::string_view bytes);

    // Runs `chain` from its first handler.
    void run(const Chain& chain);
    // Runs the handlers after the current one, then returns.
    void next();
    // No handler of the chain runs after the current one returns.
    void abort();
    bool aborted() const;

    // Set by the recovery handler once it has logged a failure of this
    // request: that entry speaks for the request, so a peer that has gone
    // before its 500 is written adds none.
    void noteFailureLogged() { failureLogged_ = true; }
    bool failureLogged() const { return failureLogged_; }

    // The request has shown the right key: its client keeps its connection
    // slots against clients that have not (connection_slots.h). The
    // session gives the context its connection's lease; without one
    // (outside a server) this does nothing.
    void vouchForClient() const;
    void attachLease(const SlotLease* lease) { lease_ = lease; }

private:
    void runFrom(std::size_t first);

    Request request_;
    std::vector<QueryParam> params_;
    Response response_;
    const Chain* chain_ = nullptr;
    std::size_t running_ = 0;  // the position of the handler now running
    bool aborted_ = false;
    bool failureLogged_ = false;
    const SlotLease* lease_ = nullptr;
};

}  // namespace vesk::httpkit
