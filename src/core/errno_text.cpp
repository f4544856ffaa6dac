/*
 * Builds error text from an error number, alone or after the operation and path that failed.
 */
#include "core/errno_text.h"

namespace vesk {

std::string errnoText(int err) {
    if (const char* text = errnoDescription(err)) return text;
    return "unknown error " + std::to_string(err);  // as glibc words it
}

std::string pathError(std::string_view op, std::string_view path, int err) {
    std::string out;
    // The 40 is headroom for separators and description; longer text still fits by growing.
    out.reserve(op.size() + path.size() + 40);
    out.append(op).append(" ").append(path).append(": ").append(errnoText(err));
    return out;
}

}  // namespace vesk
