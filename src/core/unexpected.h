// A fault inside a snapshot step (a kernel line too short to hold its
// fields). It is no error of the operation: it ends the request through
// the recovery handler, never the process.
#pragma once

#include <stdexcept>
#include <string>

namespace vesk {

class UnexpectedFailure : public std::runtime_error {
public:
    explicit UnexpectedFailure(const std::string& what) : std::runtime_error(what) {}
};

// Index check used by the parsers before touching field i of n. Its text,
// "runtime error: index out of range [i] with length n", is a
// compatibility text kept on purpose: log readers and peers match it.
inline void requireIndex(std::size_t i, std::size_t n) {
    if (i >= n) {
        throw UnexpectedFailure("runtime error: index out of range [" + std::to_string(i) +
                                "] with length " + std::to_string(n));
    }
}

}  // namespace vesk
