#include "core/termination_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <utility>

#include "core/errno_text.h"
#include "core/thread_pool.h"

namespace vesk {

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The default action of `sig` on the whole process: it was blocked in
// every thread, so it is raised at this thread and unblocked here only.
[[noreturn]] void dieBy(int sig) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(sig, &byDefault, nullptr);
    ::raise(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + sig);  // not reached: the unblocked signal ends the process
}

}  // namespace

Status endOnTerminationSignals(std::function<void()> beforeDying) {
    sigset_t awaited;
    sigemptyset(&awaited);
    int count = 0;
    for (int sig : kTerminationSignals) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        sigaddset(&awaited, sig);
        ++count;
    }
    if (count == 0) return okStatus();
    sigset_t before;
    if (int rc = ::pthread_sigmask(SIG_BLOCK, &awaited, &before); rc != 0) return Error{"signals: " + errnoText(rc)};
    auto wait = [awaited, beforeDying = std::move(beforeDying)] {
        int sig = 0;
        while (::sigwait(&awaited, &sig) != 0) {
        }
        try {
            beforeDying();
        } catch (...) {
            // Dying by the signal matters more than what could not be ended.
        }
        dieBy(sig);
    };
    // A task that never ends: it keeps one of the pool's threads.
    if (!processThreadPool().submit(std::move(wait))) {
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return Error{"signals: no thread could be started"};
    }
    return okStatus();
}

}  // namespace vesk
