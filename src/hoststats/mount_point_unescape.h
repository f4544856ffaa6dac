// Mount points in the kernel's mount tables carry blanks, tabs, newlines and
// backslashes as octal escapes (\040, \011, \012, \134).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::hoststats {

// The field read as the body of a double-quoted string literal: \ooo (up to
// \377) and \xhh give that byte; \a \b \f \n \r \t \v \\ \" their
// characters; \uhhhh and \Uhhhhhhhh the UTF-8 encoding of a valid code
// point. Nothing when the body is not valid: a bare double quote, a
// backslash before any other character, an incomplete escape. Bytes outside
// escapes are kept as they are, valid UTF-8 or not, so the decoded path
// still names the mounted directory.
std::optional<std::string> unquoteBody(std::string_view body);

// The decoded mount point, or the field unchanged when it is no valid body.
std::string decodeMountPoint(std::string_view field);

}  // namespace vesk::hoststats
