// How a value that may be the access key is shown in a line.
#pragma once

#include <string_view>

namespace vesk {

// "***" when `value` is `secret` (a secret that is not empty), else `value`:
// a value put into a line whole is shown so when it is the access key. Text
// that merely contains the key's text keeps it: a short key ("k", ":") must
// not change a path or another value.
std::string_view shownUnlessSecret(std::string_view value, std::string_view secret);

}  // namespace vesk
