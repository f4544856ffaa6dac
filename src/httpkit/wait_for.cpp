/*
 * Polls one descriptor against a steady-clock deadline and reports a timeout or system failure as
 * a Boost error code.
 */
#include "httpkit/wait_for.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <boost/beast/core/error.hpp>

namespace vesk::httpkit {

boost::system::error_code systemError(int err) { return {err, boost::system::system_category()}; }

bool waitFor(int fd, short events, Clock::time_point deadline, boost::system::error_code& ec) {
    for (;;) {
        // Recomputed each round, so EINTR never extends the deadline; 0.9 ms left truncates to 0
        // and counts as timed out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            ec = boost::beast::error::timeout;
            return false;
        }
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, int(std::min<long long>(left, INT_MAX)));
        // POLLERR and POLLHUP also end here, so true does not promise data.
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) {
            ec = systemError(errno);
            return false;
        }
    }
}

}  // namespace vesk::httpkit
