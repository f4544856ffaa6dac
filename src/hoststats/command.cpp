#include "hoststats/command.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/text.h"

extern char** environ;

namespace vesk::hoststats {

Result<std::string> lookPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    for (std::string_view dir : splitAll(dirs, ":")) {
        // A relative entry (".", "bin", empty) would run whatever the working
        // directory holds: never searched.
        if (dir.empty() || dir.front() != '/') continue;
        std::string candidate(dir);
        candidate += '/';
        candidate += name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return Error{"exec: \"" + name + "\": executable file not found in $PATH"};
}

namespace {

std::string signalName(int sig) {
    switch (sig) {
        case SIGKILL: return "killed";
        case SIGTERM: return "terminated";
        case SIGSEGV: return "segmentation fault";
        case SIGABRT: return "aborted";
        case SIGINT: return "interrupt";
        case SIGHUP: return "hangup";
        case SIGPIPE: return "broken pipe";
        case SIGBUS: return "bus error";
        case SIGFPE: return "floating point exception";
        case SIGILL: return "illegal instruction";
        case SIGQUIT: return "quit";
        default: return "signal " + std::to_string(sig);
    }
}

struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

}  // namespace

Result<std::string> runCommand(const CommandLine& command) {
    auto found = lookPath(command.name);
    if (!found) return found.error();
    const std::string& exe = found.value();

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Error{"pipe: " + errnoText(errno)};
    Fd readEnd{pipeFds[0]}, writeEnd{pipeFds[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 1);
    if (command.mergeStderr) posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 2);
    else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> argStore;
    argStore.push_back(command.name);
    for (auto& a : command.args) argStore.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Error{pathError("fork/exec", exe, rc)};
    writeEnd.reset();

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (command.timeLimit) deadline = Clock::now() + *command.timeLimit;

    std::string output;
    bool killed = false;
    char buf[4096];
    for (;;) {
        int waitMs = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            waitMs = left.count() < 0 ? 0 : int(left.count());
        }
        pollfd p{readEnd.fd, POLLIN, 0};
        int pr = ::poll(&p, 1, waitMs);
        if (pr < 0 && errno == EINTR) continue;
        if (pr == 0) {  // over the time limit
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        ssize_t n = ::read(readEnd.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buf, std::size_t(n));
    }

    auto finished = [&output](int status) -> Result<std::string> {
        if (WIFSIGNALED(status)) return Error{"signal: " + signalName(WTERMSIG(status))};
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            return Error{"exit status " + std::to_string(WEXITSTATUS(status))};
        return output;
    };
    int status = 0;
    // End of output is not the end of the child: one that closed its output
    // may still run, and the time limit holds for it too.
    while (!killed && deadline) {
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) return finished(status);
        if (w < 0 && errno != EINTR) break;
        if (Clock::now() >= *deadline) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        ::poll(nullptr, 0, 10);
    }
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return finished(status);
}

}  // namespace vesk::hoststats
