// The process groups of the commands running now, so that they end with
// the agent: each command leads a group of its own (for its time limit),
// which no signal sent to the agent or to the agent's group reaches.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vesk::hoststats {

class CommandGroups {
public:
    // One command's place in the list, from just before it is started
    // until just before it is reaped: a listed group's number cannot have
    // passed to another process. Needs no allocation.
    class Entry {
    public:
        // A start in progress, unless the groups are being ended.
        explicit Entry(CommandGroups& groups);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        // False once the groups are being ended: start nothing then.
        bool admitted() const { return admitted_; }
        // The command was started and leads `group`; when the groups are
        // being ended meanwhile, the group is killed at once.
        void started(pid_t group);
        // Before the command is reaped.
        void forget();

    private:
        friend class CommandGroups;
        CommandGroups& groups_;
        pid_t group_ = -1;
        bool admitted_ = false;
        bool starting_ = false;
        bool listed_ = false;
        Entry* prev_ = nullptr;
        Entry* next_ = nullptr;
    };

    // Kills every listed group with SIGKILL, after the starts in progress
    // (each takes a millisecond or so) have been listed, waiting at most
    // `startsWait` for them; no command is admitted afterwards.
    void endAll(std::chrono::milliseconds startsWait = std::chrono::seconds(1));

private:
    // With the lock held.
    void endStart(Entry& e);
    void unlist(Entry& e);

    std::mutex mutex_;
    std::condition_variable startsDone_;
    Entry* first_ = nullptr;
    std::size_t starting_ = 0;
    bool ending_ = false;
};

// The agent's commands. Process-wide state, unavoidably: the thread that
// ends the agent on a signal must reach the commands every connection
// thread has started, and no object is passed to both.
CommandGroups& commandGroups();

// commandGroups().endAll(): for main's signal thread.
void endCommandGroups();

}  // namespace vesk::hoststats
