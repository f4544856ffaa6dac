#include "hoststats/command.h"

#include <algorithm>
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

#include "core/errno_text.h"
#include "core/fields.h"
#include "core/system_paths.h"
#include "core/unique_fd.h"
#include "hoststats/command_groups.h"

extern char** environ;

namespace vesk::hoststats {

Result<std::string> lookPath(const std::string& name, std::string_view searchPath) {
    for (std::string_view dir : splitAll(searchPath, ":")) {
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

// A started command, the leader of its own process group. Whatever way
// runCommand leaves, the group is killed and the command reaped; the
// command is reaped only after the kill and after leaving the list of live
// groups, so its group's number cannot have passed to another process when
// a kill is sent.
class Child {
public:
    Child(pid_t pid, CommandGroups::Entry& listed) : pid_(pid), listed_(listed) {}
    ~Child() {
        if (pid_ > 0) finish();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The command has ended (it stays unreaped, a zombie, until finish).
    bool ended() const {
        siginfo_t info{};
        int rc;
        do {
            rc = ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (rc < 0 && errno == EINTR);
        return rc < 0 || info.si_pid == pid_;
    }

    // Kills what is left of the group, reaps the command; its wait status.
    int finish() {
        ::kill(-pid_, SIGKILL);
        listed_.forget();
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
    CommandGroups::Entry& listed_;
};

// Frees the spawn attributes on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int millisUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : int(left.count());
}

Result<std::string> outcome(int status, std::string output) {
    if (WIFSIGNALED(status)) return Error{"signal: " + signalName(WTERMSIG(status))};
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return Error{"exit status " + std::to_string(WEXITSTATUS(status))};
    return output;
}

}  // namespace

Result<std::string> runCommand(const CommandLine& command) {
    auto found = lookPath(command.name, command.searchPath);
    if (!found) return found.error();
    const std::string& exe = found.value();

    std::vector<std::string> argStore;
    argStore.push_back(command.name);
    for (auto& a : command.args) argStore.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Error{"pipe: " + errnoText(errno)};
    UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);

    SpawnSetup spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, 0, syspath::kNullDevice, O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.get(), 1);
    if (command.mergeStderr) posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.get(), 2);
    else posix_spawn_file_actions_addopen(&spawn.actions, 2, syspath::kNullDevice, O_WRONLY, 0);
    // The agent ignores SIGPIPE; the command gets the default back, and no
    // blocked signal. Its own process group lets a kill reach what it starts.
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
    posix_spawnattr_setsigmask(&spawn.attr, &none);
    posix_spawnattr_setpgroup(&spawn.attr, 0);
    posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    // Listed before it starts, so a signal that ends the agent ends it too.
    CommandGroups::Entry listed(commandGroups());
    if (!listed.admitted()) return Error{pathError("fork/exec", exe, ECANCELED)};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, exe.c_str(), &spawn.actions, &spawn.attr, argv.data(), environ);
    if (rc != 0) return Error{pathError("fork/exec", exe, rc)};
    listed.started(pid);
    Child child(pid, listed);
    writeEnd.reset();

    const auto deadline = std::chrono::steady_clock::now() + command.timeLimit;
    std::string output;
    char buf[4096];
    bool endOfOutput = false;
    while (output.size() < kMaxCommandOutput) {
        pollfd p{readEnd.get(), POLLIN, 0};
        int pr = ::poll(&p, 1, millisUntil(deadline));
        if (pr < 0 && errno == EINTR) continue;
        if (pr == 0) break;  // over the time limit
        ssize_t n = ::read(readEnd.get(), buf, std::min(sizeof buf, kMaxCommandOutput - output.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            endOfOutput = true;
            break;
        }
        output.append(buf, std::size_t(n));
    }
    // End of output is not the end of the command: one that closed its
    // output may still run, and the time limit holds for it too.
    while (endOfOutput && !child.ended() && millisUntil(deadline) > 0) ::poll(nullptr, 0, 10);
    return outcome(child.finish(), std::move(output));
}

}  // namespace vesk::hoststats
