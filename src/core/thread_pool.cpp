#include "core/thread_pool.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "core/idle_memory.h"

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

// Memory is given back at most this often while threads keep ending: a
// burst's end costs one release, not one per thread.
constexpr std::chrono::seconds kReleaseEvery{1};

using Clock = std::chrono::steady_clock;

}  // namespace

// One thread of the pool and the stack it runs on; once the thread has
// ended, a node of the list of threads to reap (linked here, so ending
// needs no allocation).
struct ThreadPool::Worker {
    std::shared_ptr<ThreadPool::State> pool;
    std::function<void()> first;
    void* mapping = nullptr;  // a guard page, then the stack
    std::size_t length = 0;
    pthread_t thread{};
    Worker* next = nullptr;
};

struct ThreadPool::State {
    explicit State(const ThreadPoolLimits& l) : limits(l) {}

    const ThreadPoolLimits limits;
    std::mutex mutex;
    std::condition_variable work;              // a task was queued, or the pool is torn down
    std::deque<std::function<void()>> tasks;   // for waiting threads, never more than wait
    std::size_t threads = 0;                   // alive, waiting ones included
    std::size_t waiting = 0;
    bool closing = false;
    Worker* ended = nullptr;                   // ended threads not yet reaped, newest first
    Clock::time_point lastRelease{};

    // The pool's last holder is one of its threads, ending: the threads
    // that ended before it are reaped; its own stack cannot be unmapped
    // under it, so it is detached and left.
    ~State();
    static void* run(void* arg);
    void serve(Worker* self);
    // Joins the threads on the ended list and unmaps their stacks. A thread
    // only reaps threads that ended before it, so no two wait for each other.
    void reapEnded();
    void release();
};

ThreadPool::State::~State() {
    while (ended) {
        Worker* next = ended->next;
        if (pthread_equal(ended->thread, pthread_self())) {
            pthread_detach(ended->thread);
        } else {
            pthread_join(ended->thread, nullptr);
            ::munmap(ended->mapping, ended->length);
        }
        delete ended;
        ended = next;
    }
}

void* ThreadPool::State::run(void* arg) {
    auto* self = static_cast<Worker*>(arg);
    self->thread = pthread_self();
    std::shared_ptr<State> pool = self->pool;  // the record may be reaped once it is on the ended list
    pool->serve(self);
    return nullptr;
}

void ThreadPool::State::serve(Worker* self) {
    std::function<void()> task = std::move(self->first);
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    for (;;) {
        task();
        task = nullptr;  // what the task held goes before the wait
        lock.lock();
        ++waiting;
        const bool got =
            work.wait_for(lock, limits.linger, [&] { return !tasks.empty() || closing; }) && !tasks.empty();
        --waiting;
        if (!got) break;
        task = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
    }
    // The pool has gone quiet for this thread. The last waiting thread to
    // end gives back what the others and their tasks left (a burst's
    // threads end within moments of each other); before it, one a second.
    --threads;
    self->pool.reset();
    self->next = std::exchange(ended, self);
    const Clock::time_point now = Clock::now();
    const bool due = waiting == 0 || now - lastRelease >= kReleaseEvery;
    if (due) lastRelease = now;
    lock.unlock();
    if (due) release();
}

void ThreadPool::State::reapEnded() {
    Worker* list;
    {
        std::lock_guard<std::mutex> lock(mutex);
        list = std::exchange(ended, nullptr);
    }
    Worker* mine = nullptr;  // the calling thread's own record, when it has just ended
    while (list) {
        Worker* next = list->next;
        if (pthread_equal(list->thread, pthread_self())) {
            mine = list;
        } else {
            pthread_join(list->thread, nullptr);
            ::munmap(list->mapping, list->length);
            delete list;
        }
        list = next;
    }
    if (mine) {
        std::lock_guard<std::mutex> lock(mutex);
        mine->next = std::exchange(ended, mine);
    }
}

void ThreadPool::State::release() {
    reapEnded();
    releaseIdleMemory();
}

ThreadPool::ThreadPool(ThreadPoolLimits limits) : state_(std::make_shared<State>(limits)) {}

ThreadPool::~ThreadPool() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closing = true;
    state_->work.notify_all();
}

bool ThreadPool::submit(std::function<void()> task) {
    State& s = *state_;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        if (s.closing) return false;
        if (s.waiting > s.tasks.size()) {
            try {
                s.tasks.push_back(std::move(task));
            } catch (...) {
                return false;
            }
            // Woken after the unlock, the thread takes the lock at once
            // instead of sleeping on it again.
            lock.unlock();
            s.work.notify_one();
            return true;
        }
        if (s.threads >= s.limits.threads) return false;
        ++s.threads;
    }
    s.reapEnded();

    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t least = std::max<std::size_t>(PTHREAD_STACK_MIN, kSanitizerStack);
    const std::size_t stack = (std::max(s.limits.stackBytes, least) + page - 1) / page * page;
    Worker* worker = nullptr;
    int rc = -1;
    try {
        worker = new Worker{state_, std::move(task)};
        worker->length = stack + page;
        void* m = ::mmap(nullptr, worker->length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                         -1, 0);
        if (m != MAP_FAILED) {
            worker->mapping = m;
            ::mprotect(m, page, PROT_NONE);
            pthread_attr_t attr;
            rc = pthread_attr_init(&attr);
            if (rc == 0) {
                pthread_attr_setstack(&attr, static_cast<char*>(m) + page, stack);
                pthread_t tid;
                rc = pthread_create(&tid, &attr, State::run, worker);
                pthread_attr_destroy(&attr);
            }
        }
    } catch (...) {
    }
    if (rc == 0) return true;
    if (worker) {
        if (worker->mapping) ::munmap(worker->mapping, worker->length);
        delete worker;
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    --s.threads;
    return false;
}

std::size_t ThreadPool::threads() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->threads;
}

std::size_t ThreadPool::waitingThreads() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->waiting;
}

void ThreadPool::releaseMemory() {
    state_->release();
}

ThreadPool& processThreadPool() {
    static ThreadPool* pool = new ThreadPool;
    return *pool;
}

}  // namespace vesk
