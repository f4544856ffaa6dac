// Exact-path GET routes with handler chains; one trailing "/" redirects,
// everything else is "404 page not found" (never 405).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "httpkit/context.h"

namespace vesk::httpkit {

enum class Dispatch {
    Route,     // a route's chain ran
    Redirect,  // 301 to the path without its trailing "/"
    NotFound,  // the service-wide handlers ran, then 404
};

// "&amp;", "&lt;", "&gt;", "&#34;", "&#39;" for & < > " '.
std::string htmlEscape(std::string_view s);

class Router {
public:
    // Service-wide handlers, first in every chain registered after this.
    void use(Handler h);
    // A GET route; its chain is the service-wide handlers, then `handlers`.
    void get(std::string path, Chain handlers);

    // Answers one request into ctx.response().
    Dispatch handle(Context& ctx) const;

private:
    struct Route {
        std::string path;
        Chain chain;
    };
    const Route* find(std::string_view path) const;

    Chain global_;
    std::vector<Route> routes_;
};

}  // namespace vesk::httpkit
