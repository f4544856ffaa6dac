// The access-key rules of the agent's routes (the key checks in
// main_simple.cpp): how a key is compared and how a console line shows it.
#pragma once

#include <string>
#include <string_view>

namespace vesk::api {

// The line on standard error at start when the key is empty after the
// options and the file: serving goes on, but the operator is told.
inline constexpr std::string_view kNoKeyWarning =
    "warning: no access key is set: every request is answered without a key\n";

// What a console line shows for a key: "***" when it is not empty,
// nothing when it is; never the key itself.
std::string_view shownKey(std::string_view key);

// The key check's console line: `format` with its three "%s" filled, in
// order, with the shown header key, query key and configured key.
std::string keyLine(std::string_view format, std::string_view headerKey, std::string_view queryKey,
                    std::string_view configured);

// Same length and same bytes. The time taken depends only on the lengths,
// never on where the first differing byte is.
bool sameKey(std::string_view given, std::string_view configured);

// Right when the header key equals the configured key, failing that when
// the query key does. Both comparisons always run.
bool keyIsRight(std::string_view headerKey, std::string_view queryKey, std::string_view configured);

}  // namespace vesk::api
