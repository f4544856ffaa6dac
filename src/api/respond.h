// The response envelope {"data": ..., "success": ...} every handler of the
// agent answers with: the agent's own convention, kept out of httpkit so
// that the HTTP side knows HTTP alone.
#pragma once

#include <stdexcept>
#include <string>

#include "httpkit/context.h"
#include "json/json.h"

namespace vesk::api {

// Thrown by resp when the envelope cannot be encoded; the recovery handler
// turns it into a logged entry and a 500 with an empty body.
class EncodeFailure : public std::runtime_error {
public:
    explicit EncodeFailure(const std::string& text) : std::runtime_error(text) {}
};

// Records `status`, sets Content-Type "application/json; charset=utf-8"
// unless one is set, and writes the encoded envelope as the whole body.
// On an encoding failure nothing is written and EncodeFailure is thrown.
void resp(httpkit::Context& ctx, int status, bool success, json::Value data);

}  // namespace vesk::api
