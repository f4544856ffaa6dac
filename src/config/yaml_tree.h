// The first document of a YAML text as a small node tree. Aliases are
// resolved to the anchored node itself, shared and never copied, so an
// alias bomb costs one pointer per alias.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vesk::config {

enum class NodeKind { Scalar, Sequence, Mapping };
enum class ScalarStyle { Plain, Quoted, Literal, Folded };

struct YamlNode {
    NodeKind kind = NodeKind::Scalar;
    std::string value;  // scalars: the text after quote, escape and block processing
    std::string tag;    // explicit tag as the reader expands it, empty when none
    ScalarStyle style = ScalarStyle::Plain;
    int line = 0;                 // 1-based line where the node starts
    std::size_t offset = 0;       // byte offset where the node starts: document order
    std::vector<const YamlNode*> children;  // mappings: key, value, key, value...
    bool complete = false;        // its end has been read
};

struct YamlDocument {
    bool present = false;          // false: the text holds no document
    const YamlNode* root = nullptr;
    // Owns every node; flat, so a deeply nested tree is freed without recursion.
    std::vector<std::unique_ptr<YamlNode>> nodes;
};

// Errors: "yaml: line N: <problem>" or "yaml: <problem>" for syntax errors,
// "yaml: unknown anchor 'a' referenced", "yaml: anchor 'a' value contains itself",
// "yaml: line N: exceeded max depth of 1000" for collections nested deeper.
Result<YamlDocument> parseFirstDocument(std::string_view text);

}  // namespace vesk::config
