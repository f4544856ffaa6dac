// Decoding the configuration file's text into the configuration record.
#pragma once

#include <string_view>

#include "config/conf.h"
#include "core/result.h"

namespace vesk::config {

// Only the first document is read. Keys present in the file overwrite the
// record's fields; values that decode are stored even when others fail.
// Errors: a syntax error "yaml: [line N: ]<problem>", the merge error, or
// "yaml: unmarshal errors:\n  line N: cannot unmarshal ..." entries in
// document order.
Status decodeConfig(std::string_view text, Conf& conf);

}  // namespace vesk::config
