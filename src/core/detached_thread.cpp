#include "core/detached_thread.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <utility>
#include <vector>

namespace vesk {

namespace {

// ThreadSanitizer keeps part of its per-thread state on a stack it is
// given and refuses one smaller than about 900 KiB.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kSanitizerStack = 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr std::size_t kSanitizerStack = 1024 * 1024;
#else
constexpr std::size_t kSanitizerStack = 0;
#endif
#else
constexpr std::size_t kSanitizerStack = 0;
#endif

struct Stack {
    void* mapping = nullptr;  // a guard page, then the stack
    std::size_t length = 0;
};

// One thread and the stack it runs on; after the thread ends, a node of
// the list of threads to reap (linked here, so ending needs no allocation).
struct ThreadRecord {
    std::function<void()> body;
    Stack stack;
    pthread_t thread{};
    ThreadRecord* next = nullptr;
};

// Process-wide, as the stacks outlive whoever started their threads: the
// threads whose body has returned (newest first) and the stacks ready for
// the next thread.
std::mutex g_mutex;
ThreadRecord* g_finished = nullptr;
// Never destroyed: a thread that has just ended may still be keeping its
// stack here while the process exits.
std::vector<Stack>& g_unused = *new std::vector<Stack>;

// Waits for each thread to be fully gone (microseconds: its body has
// returned) and keeps its stack for the next thread. A thread only ever
// reaps threads that finished before it, so no two wait for each other.
void reap(ThreadRecord* list) {
    while (list) {
        ThreadRecord* next = list->next;
        pthread_join(list->thread, nullptr);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            try {
                g_unused.push_back(list->stack);
                list->stack = {};
            } catch (...) {
            }
        }
        if (list->stack.mapping) ::munmap(list->stack.mapping, list->stack.length);
        delete list;
        list = next;
    }
}

ThreadRecord* takeFinished() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::exchange(g_finished, nullptr);
}

void* runBody(void* arg) {
    auto* self = static_cast<ThreadRecord*>(arg);
    self->thread = pthread_self();
    self->body();
    self->body = nullptr;  // what the body held goes now, not at reaping
    ThreadRecord* earlier;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        earlier = std::exchange(g_finished, self);
        self->next = nullptr;
    }
    reap(earlier);
    return nullptr;
}

// A kept stack of that length, or a new mapping; mapping == nullptr when
// none can be had.
Stack stackOf(std::size_t length, std::size_t page) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto it = g_unused.begin(); it != g_unused.end(); ++it) {
            if (it->length != length) continue;
            Stack s = *it;
            *it = g_unused.back();
            g_unused.pop_back();
            return s;
        }
    }
    void* m = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (m == MAP_FAILED) return {};
    ::mprotect(m, page, PROT_NONE);
    return {m, length};
}

}  // namespace

bool startDetachedThread(std::function<void()> body, std::size_t stackBytes) {
    reap(takeFinished());
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t least = std::max<std::size_t>(PTHREAD_STACK_MIN, kSanitizerStack);
    const std::size_t stack = (std::max(stackBytes, least) + page - 1) / page * page;
    auto* record = new ThreadRecord;
    record->body = std::move(body);
    record->stack = stackOf(stack + page, page);
    int rc = record->stack.mapping ? 0 : -1;
    pthread_attr_t attr;
    if (rc == 0) rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setstack(&attr, static_cast<char*>(record->stack.mapping) + page, stack);
        pthread_t tid;
        rc = pthread_create(&tid, &attr, runBody, record);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        if (record->stack.mapping) ::munmap(record->stack.mapping, record->stack.length);
        delete record;
        return false;
    }
    return true;
}

void releaseUnusedStacks() {
    reap(takeFinished());
    std::vector<Stack> unused;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        unused.swap(g_unused);
    }
    for (const Stack& s : unused) ::munmap(s.mapping, s.length);
}

}  // namespace vesk
