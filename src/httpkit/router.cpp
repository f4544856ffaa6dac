/*
 * Picks the handler chain for a request by its exact path and fills in the answers no route gives.
 * use and get build the tables, which handle only reads: it looks the path up, tries it again
 * without one trailing "/", and otherwise falls back to the service-wide handlers and a 404.
 */
#include "httpkit/router.h"

namespace vesk::httpkit {

std::string htmlEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

void Router::use(Handler h) { global_.push_back(std::move(h)); }

void Router::get(std::string path, Chain handlers) {
    // A copy, so a handler added later by use does not reach this route.
    Chain chain = global_;
    for (auto& h : handlers) chain.push_back(std::move(h));
    routes_.push_back({std::move(path), std::move(chain)});
}

const Router::Route* Router::find(std::string_view path) const {
    for (const auto& r : routes_)
        if (r.path == path) return &r;
    return nullptr;
}

Dispatch Router::handle(Context& ctx) const {
    const Request& req = ctx.request();
    if (req.method == "GET") {
        if (const Route* r = find(req.path)) {
            ctx.run(r->chain);
            return Dispatch::Route;
        }
        std::string_view p = req.path;
        if (p != "/" && p.size() > 1 && p.back() == '/') {
            // "/stat/" finds "/stat", while "/stat//" is cut only to "/stat/".
            if (const Route* r = find(p.substr(0, p.size() - 1))) {
                std::string location = r->path;
                if (!req.rawQuery.empty()) location += "?" + req.rawQuery;
                Response& res = ctx.response();
                res.status = 301;
                res.setHeader("Location", location);
                res.setHeader("Content-Type", "text/html; charset=utf-8");
                // The query is the client's text, so it is escaped before it goes into the HTML.
                ctx.write("<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n");
                return Dispatch::Redirect;
            }
        }
    }
    ctx.run(global_);
    // A service-wide handler may have answered already, as recovery does with its 500; the 404
    // must not replace that.
    if (!ctx.response().written) {
        ctx.status(404);
        ctx.response().setHeader("Content-Type", "text/plain");
        ctx.write("404 page not found");
    }
    return Dispatch::NotFound;
}

}  // namespace vesk::httpkit
