/*
 * Turns a failed write into log text: the error code becomes a one-line failure, and its kind then
 * picks the form of the entry. A broken connection gets a timestamp and the masked request head.
 * Any other failure, timeouts included, gets a stack trace and leaves the request out.
 */
#include "httpkit/write_failure.h"

#include <boost/beast/core/error.hpp>

#include "core/errno_text.h"
#include "core/local_time.h"
#include "httpkit/masked_head.h"
#include "httpkit/recovery.h"

namespace vesk::httpkit {

std::string writeFailureText(std::string_view ends, const boost::system::error_code& ec) {
    std::string text = "write tcp ";
    text += ends;
    // Beast's timeout is not a system-category code, so without this case it would fall through to
    // its own message; ends "a->b" gives "write tcp a->b: i/o timeout".
    if (ec == boost::beast::error::timeout) return text + ": i/o timeout";
    if (ec.category() == boost::system::system_category()) return text + ": write: " + errnoText(ec.value());
    return text + ": " + ec.message();
}

bool isBrokenConnection(const boost::system::error_code& ec) {
    // Compared by condition, so the system's and the generic codes both count.
    return ec == boost::system::errc::broken_pipe || ec == boost::system::errc::connection_reset;
}

std::string brokenConnectionEntry(std::string_view failure, const Request& req, std::string_view key) {
    std::string text = localTimeStamp();
    text += ' ';
    text += failure;
    text += '\n';
    text += maskedRequestHead(req, key);
    return logEntry(text);
}

std::string writeFailureEntry(std::string_view ends, const boost::system::error_code& ec, const Request& req,
                              std::string_view key) {
    const std::string failure = writeFailureText(ends, ec);
    if (isBrokenConnection(ec)) return brokenConnectionEntry(failure, req, key);
    return recoveryEntry(failure, stackTrace());
}

}  // namespace vesk::httpkit
