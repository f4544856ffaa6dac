/*
 * Builds the set of host paths from named variables and turns a name below one of the roots into a
 * clean path. fromEnvironment passes getenv to fromVariables as the lookup, so a different lookup
 * can take the environment's place. The four file methods go through joinPath, which leaves all
 * tidying to cleanPath.
 */
#include "hoststats/host_paths.h"

#include <cstdlib>
#include <vector>

namespace vesk::hoststats {

HostPaths HostPaths::fromVariables(const Variables& variable) {
    HostPaths p;
    auto root = [&](const char* name, std::string& slot) {
        const char* v = variable(name);
        if (v != nullptr && *v != '\0') slot = v;
    };
    root("HOST_PROC", p.proc);
    root("HOST_SYS", p.sys);
    root("HOST_ETC", p.etc);
    root("HOST_DEV", p.dev);
    // Unlike the roots, an empty value is stored as it is: the default is empty too, so the result
    // is the same.
    if (const char* path = variable("PATH")) p.commandSearchPath = path;
    return p;
}

HostPaths HostPaths::fromEnvironment() {
    return fromVariables([](const char* name) -> const char* { return std::getenv(name); });
}

std::string HostPaths::procFile(std::string_view name) const { return joinPath(proc, name); }
std::string HostPaths::sysFile(std::string_view name) const { return joinPath(sys, name); }
std::string HostPaths::etcFile(std::string_view name) const { return joinPath(etc, name); }
std::string HostPaths::devFile(std::string_view name) const { return joinPath(dev, name); }

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        std::size_t start = i;
        while (i < path.size() && path[i] != '/') ++i;
        std::string_view elem = path.substr(start, i - start);
        if (elem.empty() || elem == ".") continue;
        if (elem == "..") {
            // A ".." cancels the element before it. With nothing to cancel, it is dropped from a
            // rooted path and kept in a relative one: "/../a" gives "/a", "a/../../b" gives
            // "../b".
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
    if (out.empty()) return ".";  // (assigning "." here trips a false -Wrestrict in g++ 12)
    return out;
}

std::string joinPath(std::string_view root, std::string_view name) {
    // Added even when root already ends in a slash, since cleanPath merges the two.
    std::string joined(root);
    joined += '/';
    joined.append(name);
    return cleanPath(joined);
}

}  // namespace vesk::hoststats
