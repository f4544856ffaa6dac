/*
 * Checks that open descriptors are marked close-on-exec while standard output keeps its flags.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "core/inherited_descriptors.h"

using namespace vesk;

TEST(CloseInheritedOnExec, MarksEveryDescriptorAboveStandardError) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);  // inheritable, as from a careless parent
    // Read before the call, since the later comparison needs the flags as they were.
    const int stdFlags = ::fcntl(1, F_GETFD);
    closeInheritedOnExec();
    EXPECT_TRUE(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(fds[1], F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(::fcntl(1, F_GETFD), stdFlags);
    ::close(fds[0]);
    ::close(fds[1]);
}
