#include "core/detached_thread.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <utility>

namespace vesk {

namespace {

// One thread and the stack it runs on; after the thread ends, a node of
// the list of stacks to unmap (linked here, so ending needs no allocation).
struct ThreadRecord {
    std::function<void()> body;
    void* mapping = nullptr;
    std::size_t length = 0;
    pthread_t thread{};
    ThreadRecord* next = nullptr;
};

// Threads whose body has returned, newest first: process-wide, as the
// stacks outlive whoever started their threads.
std::mutex g_finishedMutex;
ThreadRecord* g_finished = nullptr;

ThreadRecord* takeFinished() {
    std::lock_guard<std::mutex> lock(g_finishedMutex);
    return std::exchange(g_finished, nullptr);
}

// Waits for each thread to be fully gone (microseconds: its body has
// returned), then unmaps its stack. A thread only ever reaps threads that
// finished before it, so no two wait for each other.
void reap(ThreadRecord* list) {
    while (list) {
        ThreadRecord* next = list->next;
        pthread_join(list->thread, nullptr);
        ::munmap(list->mapping, list->length);
        delete list;
        list = next;
    }
}

void* runBody(void* arg) {
    auto* self = static_cast<ThreadRecord*>(arg);
    self->thread = pthread_self();
    self->body();
    self->body = nullptr;  // what the body held goes now, not at reaping
    ThreadRecord* earlier;
    {
        std::lock_guard<std::mutex> lock(g_finishedMutex);
        earlier = g_finished;
        self->next = nullptr;
        g_finished = self;
    }
    reap(earlier);
    return nullptr;
}

}  // namespace

bool startDetachedThread(std::function<void()> body, std::size_t stackBytes) {
    reap(takeFinished());
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t stack = (std::max<std::size_t>(stackBytes, PTHREAD_STACK_MIN) + page - 1) / page * page;
    auto* record = new ThreadRecord;
    record->body = std::move(body);
    record->length = stack + page;  // a guard page below the stack
    record->mapping = ::mmap(nullptr, record->length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (record->mapping == MAP_FAILED) {
        delete record;
        return false;
    }
    ::mprotect(record->mapping, page, PROT_NONE);
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setstack(&attr, static_cast<char*>(record->mapping) + page, stack);
        pthread_t tid;
        rc = pthread_create(&tid, &attr, runBody, record);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        ::munmap(record->mapping, record->length);
        delete record;
        return false;
    }
    return true;
}

}  // namespace vesk
