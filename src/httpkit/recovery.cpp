/*
 * Catches what later handlers throw and turns it into a log entry and a 500 answer. The handler
 * made by recovery runs the rest of the chain through ctx.next(); on an exception it passes the
 * message and a stack trace to recoveryEntry, which lays out the text and has logEntry colour it.
 * Only then is the response changed, and only if it is not yet marked as written.
 */
#include "httpkit/recovery.h"

#ifdef __GLIBC__
#include <execinfo.h>
#else
#include <unwind.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/console.h"
#include "core/local_time.h"

namespace vesk::httpkit {

namespace {

#ifndef __GLIBC__
// backtrace() is glibc's; elsewhere LLVM's libunwind walks the stack.
int unwindBacktrace(void** frames, int size) {
    struct Walk { void** frames; int size; int n; } walk{frames, size, 0};
    _Unwind_Backtrace([](_Unwind_Context* uc, void* arg) {
        auto* w = static_cast<Walk*>(arg);
        // A full array ends the walk here, before the next store would run past it.
        if (w->n == w->size) return _URC_END_OF_STACK;
        w->frames[w->n++] = reinterpret_cast<void*>(_Unwind_GetIP(uc));
        return _URC_NO_REASON;
    }, &walk);
    return walk.n;
}
#endif

}  // namespace

std::string logEntry(std::string_view text) {
    constexpr std::string_view kRed = "\n\n\x1b[31m";
    constexpr std::string_view kReset = "\x1b[0m";
    std::string entry(kRed);
    entry += text;
    entry += kReset;
    entry += '\n';
    return entry;
}

std::string stackTrace() {
    void* frames[48];
#ifdef __GLIBC__
    int n = ::backtrace(frames, 48);
    // One malloc'd block holds the array and its strings, so a single free is enough; on failure
    // it is null and the addresses are printed instead.
    char** names = ::backtrace_symbols(frames, n);
#else
    int n = unwindBacktrace(frames, 48);
    char** names = nullptr;  // addresses only
#endif
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (names) {
            out += names[i];
        } else {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%p", frames[i]);
            out += buf;
        }
        out += '\n';
    }
    std::free(names);
    return out;
}

std::string recoveryEntry(std::string_view failure, std::string_view trace) {
    std::string stamp = localTimeStamp();  // "YYYY/MM/DD hh:mm:ss"
    std::string panicStamp = stamp;
    // Only the second stamp gets " - " between day and time.
    if (std::size_t sp = panicStamp.find(' '); sp != std::string::npos) panicStamp.replace(sp, 1, " - ");
    std::string text = stamp;
    text += " [Recovery] ";
    text += panicStamp;
    text += " panic recovered:\n";
    text += failure;
    text += '\n';
    text += trace;
    return logEntry(text);
}

Handler recovery(LineSink log) {
    if (!log) log = standardError();
    return [log = std::move(log)](Context& ctx) {
        std::string failure;
        try {
            ctx.next();
            return;
        } catch (const std::exception& e) {
            // Copied, because the exception may be gone once the catch block ends.
            failure = e.what();
        } catch (...) {
            failure = "unknown failure";
        }
        log(recoveryEntry(failure, stackTrace()));
        ctx.noteFailureLogged();
        // Once the head is committed the answer ends as it was begun.
        if (!ctx.response().written) {
            ctx.status(500);
            ctx.response().body.clear();
            // Marked as written so that Router::handle does not put its 404 over this 500.
            ctx.response().written = true;
        }
        ctx.abort();
    };
}

}  // namespace vesk::httpkit
