// The list of live command groups, with real processes: a sleep in a
// process group of its own stands for a command. Each row ends a list of
// its own, so the agent's list is left alone.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <string>
#include <thread>

#include "hoststats/command_groups.h"

using vesk::hoststats::CommandGroups;

extern char** environ;

namespace {

// A sleep that leads a process group of its own, as a command does.
pid_t startInOwnGroup() {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    char name[] = "sleep", seconds[] = "30";
    char* argv[] = {name, seconds, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sleep", nullptr, &attr, argv, environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    return pid;
}

// How the process ended: "killed" for SIGKILL; it is killed here if it
// still runs after a second, as "still running".
std::string endOf(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? "killed" : "ended otherwise";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return "still running";
}

// Joins however the row ends.
struct Joined {
    std::thread thread;
    ~Joined() {
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

TEST(CommandGroups, EveryGroupListedOrBeingStartedIsKilledAtTheEnd) {
    enum class When { ListedBefore, StartedWhileTheEndWaits, ForgottenBefore };
    struct Row {
        const char* name;
        When when;
        std::string want;
    };
    const Row rows[] = {
        {"listed before the end", When::ListedBefore, "killed"},
        // The end has begun while the command was being started: it is
        // killed as soon as it is listed, and the end waits for that.
        {"started while the end waits for it", When::StartedWhileTheEndWaits, "killed"},
        {"forgotten (being reaped) before the end", When::ForgottenBefore, "still running"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CommandGroups groups;
        CommandGroups::Entry entry(groups);
        ASSERT_TRUE(entry.admitted());
        Joined ending;
        if (row.when == When::StartedWhileTheEndWaits) {
            ending.thread = std::thread([&] { groups.endAll(std::chrono::seconds(10)); });
            // Bounded: the end has begun once nothing more is admitted.
            bool begun = false;
            for (int i = 0; i < 1000 && !begun; ++i) {
                begun = !CommandGroups::Entry(groups).admitted();
                if (!begun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(begun);
        }
        pid_t pid = startInOwnGroup();
        ASSERT_GT(pid, 0);
        entry.started(pid);
        if (row.when == When::ForgottenBefore) entry.forget();
        if (ending.thread.joinable()) ending.thread.join();
        else groups.endAll();
        EXPECT_EQ(endOf(pid), row.want);
        EXPECT_FALSE(CommandGroups::Entry(groups).admitted()) << "a command admitted after the end";
    }
}
