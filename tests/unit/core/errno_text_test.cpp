// The error descriptions come from the agent's own table, so every target
// (glibc or musl, MIPS or not, where the numbers differ) shows Debian's words.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/errno_text.h"

using namespace vesk;

TEST(ErrnoText, SameWordsOnEveryTarget) {
    struct Row { const char* name; int err; std::string want; };
    const Row rows[] = {
        {"missing file", ENOENT, "no such file or directory"},
        {"refused access", EACCES, "permission denied"},
        {"directory read as a file", EISDIR, "is a directory"},
        {"port taken", EADDRINUSE, "address already in use"},
        {"low port without privilege", EACCES, "permission denied"},
        {"peer went away", ECONNRESET, "connection reset by peer"},
        {"write after close", EPIPE, "broken pipe"},
        {"too many open files", EMFILE, "too many open files"},
        {"command that hangs", ETIMEDOUT, "connection timed out"},
        {"would block", EWOULDBLOCK, "resource temporarily unavailable"},
        // Numbers MIPS assigns differently from every other architecture.
        {"MIPS: 93 elsewhere", EPROTONOSUPPORT, "protocol not supported"},
        {"MIPS: 122 elsewhere", EDQUOT, "disk quota exceeded"},
        {"MIPS: 125 elsewhere", ECANCELED, "operation canceled"},
        {"no error", 0, "success"},
        {"no such number", 100000, "unknown error 100000"},
        {"negative number", -3, "unknown error -3"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(errnoText(r.err), r.want);
    }
}

// The form of open and read errors, with the table's words.
TEST(PathError, OperationPathAndDescription) {
    struct Row { const char* name; const char* op; const char* path; int err; std::string want; };
    const Row rows[] = {
        {"directory read as a file", "open", "/x", EISDIR, "open /x: is a directory"},
        {"number without a name", "read", "/proc/stat", 100000, "read /proc/stat: unknown error 100000"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(pathError(r.op, r.path, r.err), r.want);
    }
}

#ifdef __GLIBC__
// Where the agent is built with glibc (the Debian package), the generated
// table must say exactly what the C library says, lower-cased: a stale
// table fails here.
TEST(ErrnoText, MatchesTheGnuCLibrary) {
    for (int err = 0; err < 200; ++err) {
        SCOPED_TRACE(err);
        char buf[256];
        std::string want = strerror_r(err, buf, sizeof buf);
        want[0] = char(std::tolower(static_cast<unsigned char>(want[0])));
        EXPECT_EQ(errnoText(err), want);
    }
}
#else
// Elsewhere (musl), every number the C library has a description for must
// be in the table too, under this architecture's numbering (MIPS reaches
// 1133 for EDQUOT).
TEST(ErrnoText, EveryNumberTheCLibraryKnowsIsNamed) {
    const std::string unknown = std::strerror(100000);
    for (int err = 1; err < 1200; ++err) {
        if (std::strerror(err) == unknown) continue;
        SCOPED_TRACE(std::to_string(err) + ": " + std::strerror(err));
        EXPECT_NE(errnoDescription(err), nullptr);
    }
}
#endif
