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
#include "core/text.h"
#include "httpkit/query.h"

namespace vesk::httpkit {

namespace {

#ifndef __GLIBC__
// backtrace() is glibc's; elsewhere LLVM's libunwind walks the stack.
int unwindBacktrace(void** frames, int size) {
    struct Walk { void** frames; int size; int n; } walk{frames, size, 0};
    _Unwind_Backtrace([](_Unwind_Context* uc, void* arg) {
        auto* w = static_cast<Walk*>(arg);
        if (w->n == w->size) return _URC_END_OF_STACK;
        w->frames[w->n++] = reinterpret_cast<void*>(_Unwind_GetIP(uc));
        return _URC_NO_REASON;
    }, &walk);
    return walk.n;
}
#endif

// The piece of a query (between "&") with its `key` value shown as "***".
// A piece may hold ";"-joined parts: the query reader skips such a piece,
// but a key sent in one is still the key, so from the first `key` part on
// the rest of the piece is masked (a key may itself hold ";").
std::string maskedPiece(std::string_view piece) {
    for (std::size_t start = 0;;) {
        std::size_t semi = piece.find(';', start);
        std::string_view part = piece.substr(start, semi == std::string_view::npos ? semi : semi - start);
        std::size_t eq = part.find('=');
        auto name = unescape(part.substr(0, eq), true);
        if (eq != std::string_view::npos && name && *name == "key") {
            const std::size_t valueAt = start + eq + 1;
            return std::string(piece.substr(0, valueAt)) + (valueAt < piece.size() ? "***" : "");
        }
        if (semi == std::string_view::npos) return std::string(piece);
        start = semi + 1;
    }
}

// The target with every `key` query value shown as "***".
std::string maskedTarget(std::string_view target) {
    std::size_t q = target.find('?');
    if (q == std::string_view::npos) return std::string(target);
    std::string out(target.substr(0, q + 1));
    std::string_view query = target.substr(q + 1);
    std::size_t start = 0;
    while (true) {
        std::size_t amp = query.find('&', start);
        out += maskedPiece(query.substr(start, amp == std::string_view::npos ? amp : amp - start));
        if (amp == std::string_view::npos) break;
        out += '&';
        start = amp + 1;
    }
    return out;
}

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

std::string maskedRequestHead(const Request& req) {
    std::string head = req.method + " " + maskedTarget(req.target) + (req.version == 10 ? " HTTP/1.0" : " HTTP/1.1");
    head += "\r\n";
    if (const std::string* host = findHeader(req.headers, "Host")) head += "Host: " + *host + "\r\n";
    for (const auto& h : req.headers) {
        std::string name = canonicalHeaderName(h.name);
        if (name == "Host") continue;
        if (name == "Authorization") head += "Authorization: *";
        else if (name == "Key") head += h.value.empty() ? "Key: " : "Key: ***";
        else head += name + ": " + h.value;
        head += "\r\n";
    }
    head += "\r\n";
    return head;
}

Handler recovery(LineSink log) {
    if (!log) log = standardError();
    return [log = std::move(log)](Context& ctx) {
        std::string failure;
        try {
            ctx.next();
            return;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown failure";
        }
        log(recoveryEntry(failure, stackTrace()));
        // Once the head is committed the answer ends as it was begun.
        if (!ctx.response().written) {
            ctx.status(500);
            ctx.response().body.clear();
            ctx.response().written = true;
        }
        ctx.abort();
    };
}

}  // namespace vesk::httpkit
