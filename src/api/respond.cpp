/*
 * Wraps a handler's data in the response envelope and writes it to the context as JSON text.
 */
#include "api/respond.h"

namespace vesk::api {

void resp(httpkit::Context& ctx, int status, bool success, json::Value data) {
    ctx.status(status);
    if (!ctx.response().header("Content-Type"))
        ctx.response().setHeader("Content-Type", "application/json; charset=utf-8");
    json::Value envelope = json::Value::map();
    envelope.set("data", std::move(data));
    envelope.set("success", success);
    auto text = json::encode(envelope);
    // Status and Content-Type are already recorded in the context when this throws.
    if (!text) throw EncodeFailure(text.error().text);
    ctx.write(text.value());
}

}  // namespace vesk::api
