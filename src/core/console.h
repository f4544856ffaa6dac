// Console lines are formatted whole and written with one write, so the
// lines of concurrent requests never mix.
#pragma once

#include <string_view>

namespace vesk {

void writeStdout(std::string_view line);
void writeStderr(std::string_view line);

}  // namespace vesk
