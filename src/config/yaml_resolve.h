// YAML 1.1 types of scalars: plain scalars are resolved from their text
// (null forms, boolean words, integers with base prefixes and underscores,
// floats, timestamps), quoted and block scalars are text, and an explicit
// tag wins over both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/yaml_tree.h"

namespace vesk::config {

enum class ScalarType { Null, Bool, Int, Float, Timestamp, Str, Other };

struct ResolvedScalar {
    ScalarType type = ScalarType::Str;
    std::string tag;           // short form shown in messages: "!!int", "!!str", "!foo"
    // Int: the value as a signed 64-bit number, or as an unsigned one when it
    // only fits that (isUnsigned).
    std::int64_t intValue = 0;
    std::uint64_t uintValue = 0;
    bool isUnsigned = false;
    double floatValue = 0;
};

// The resolution of a plain, untagged scalar.
ResolvedScalar resolvePlain(std::string_view text);

// The scalar's type with its style and explicit tag taken into account.
ResolvedScalar resolveScalar(const YamlNode& scalar);

// "tag:yaml.org,2002:int" -> "!!int"; other tags unchanged.
std::string shortTag(std::string_view tag);

// The YAML timestamp forms: 2001-12-14, 2001-12-14t21:59:43.10-05:00
// (T or t, zone Z or +hh:mm/-hh:mm), 2001-12-14 21:59:43.10 (no zone).
bool isTimestamp(std::string_view text);

}  // namespace vesk::config
