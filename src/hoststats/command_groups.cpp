#include "hoststats/command_groups.h"

#include <csignal>

namespace vesk::hoststats {

CommandGroups::Entry::Entry(CommandGroups& groups) : groups_(groups) {
    std::lock_guard<std::mutex> lock(groups_.mutex_);
    if (groups_.ending_) return;
    admitted_ = starting_ = true;
    ++groups_.starting_;
}

CommandGroups::Entry::~Entry() {
    if (!starting_ && !listed_) return;
    std::lock_guard<std::mutex> lock(groups_.mutex_);
    groups_.endStart(*this);
    groups_.unlist(*this);
}

void CommandGroups::Entry::started(pid_t group) {
    std::lock_guard<std::mutex> lock(groups_.mutex_);
    group_ = group;
    if (groups_.ending_) {
        // endAll has killed the listed groups already: this one is killed
        // here, before the process ends by the signal.
        ::kill(-group, SIGKILL);
    } else {
        next_ = groups_.first_;
        if (next_) next_->prev_ = this;
        groups_.first_ = this;
        listed_ = true;
    }
    groups_.endStart(*this);
}

void CommandGroups::Entry::forget() {
    std::lock_guard<std::mutex> lock(groups_.mutex_);
    groups_.unlist(*this);
}

void CommandGroups::endStart(Entry& e) {
    if (!e.starting_) return;
    e.starting_ = false;
    if (--starting_ == 0 && ending_) startsDone_.notify_all();
}

void CommandGroups::unlist(Entry& e) {
    if (!e.listed_) return;
    (e.prev_ ? e.prev_->next_ : first_) = e.next_;
    if (e.next_) e.next_->prev_ = e.prev_;
    e.listed_ = false;
}

void CommandGroups::endAll(std::chrono::milliseconds startsWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    ending_ = true;
    startsDone_.wait_for(lock, startsWait, [&] { return starting_ == 0; });
    // Under the lock: no listed command can be reaped meanwhile.
    for (Entry* e = first_; e; e = e->next_) ::kill(-e->group_, SIGKILL);
}

CommandGroups& commandGroups() {
    // Never destroyed: a connection thread may still run a command while
    // the process exits.
    static CommandGroups* groups = new CommandGroups;
    return *groups;
}

void endCommandGroups() { commandGroups().endAll(); }

}  // namespace vesk::hoststats
