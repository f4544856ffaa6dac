// The lines the code under test hands to its line sink, kept in order.
#pragma once

#include <string>
#include <string_view>

#include "core/console.h"

namespace vesk::stat::testing {

struct CollectedLines {
    std::string text;  // every line, each with its line feed

    LineSink sink() {
        return [this](std::string_view line) { text.append(line); };
    }
};

}  // namespace vesk::stat::testing
