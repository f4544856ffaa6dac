/*
 * Looks up the host's four root folders in the environment, with a fixed fallback for each, and
 * joins names to roots as cleaned paths. Nothing is cached: each root function goes through
 * rootFrom and returns a string of its own. The cleaning works on the text alone, so links and
 * missing folders play no part in it.
 */
#include "hoststats/host_roots.h"

#include <cstdlib>
#include <vector>

namespace vesk::hoststats {

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    // Views into path, so no element is copied until the result is put together.
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        std::size_t start = i;
        while (i < path.size() && path[i] != '/') ++i;
        std::string_view elem = path.substr(start, i - start);
        if (elem.empty() || elem == ".") continue;
        if (elem == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(elem);
            continue;
        }
        parts.push_back(elem);
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out.append(parts[k]);
    }
    // Reached when a relative path cancels out completely, as "a/.." does; a rooted one still has
    // its "/".
    if (out.empty()) return ".";  // (assigning "." here trips a false -Wrestrict in g++ 12)
    return out;
}

std::string joinPath(std::string_view root, std::string_view name) {
    std::string joined(root);
    joined += '/';
    joined.append(name);
    return cleanPath(joined);
}

static std::string rootFrom(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    if (v == nullptr || *v == '\0') return fallback;
    return v;
}

std::string procRoot() { return rootFrom("HOST_PROC", "/proc"); }
std::string sysRoot() { return rootFrom("HOST_SYS", "/sys"); }
std::string etcRoot() { return rootFrom("HOST_ETC", "/etc"); }
std::string devRoot() { return rootFrom("HOST_DEV", "/dev"); }

}  // namespace vesk::hoststats
