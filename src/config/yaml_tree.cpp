#include "config/yaml_tree.h"

#include <yaml.h>

#include <map>
#include <set>

namespace vesk::config {

namespace {

constexpr std::size_t kMaxDepth = 1000;

// Owns the libyaml parser and the current event, so every exit frees them.
class EventReader {
public:
    explicit EventReader(std::string_view text) {
        ok_ = yaml_parser_initialize(&parser_) != 0;
        if (ok_)
            yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                         text.size());
    }
    ~EventReader() {
        if (hasEvent_) yaml_event_delete(&event_);
        if (ok_) yaml_parser_delete(&parser_);
    }
    EventReader(const EventReader&) = delete;
    EventReader& operator=(const EventReader&) = delete;

    bool next() {
        if (hasEvent_) yaml_event_delete(&event_);
        hasEvent_ = false;
        if (!ok_) return false;
        if (!yaml_parser_parse(&parser_, &event_)) return false;
        hasEvent_ = true;
        return true;
    }
    const yaml_event_t& event() const { return event_; }

    // The reader's problem, with the line it reports. Scanner errors point
    // at the line before the one the scanner stopped on, hence the +1.
    std::string errorText() const {
        if (!ok_) return "yaml: cannot initialise the YAML reader";
        std::size_t line = 0;
        if (parser_.problem_mark.line != 0) {
            line = parser_.problem_mark.line;
            if (parser_.error == YAML_SCANNER_ERROR) ++line;
        } else if (parser_.context_mark.line != 0) {
            line = parser_.context_mark.line;
        }
        std::string out = "yaml: ";
        if (line != 0) out += "line " + std::to_string(line) + ": ";
        out += parser_.problem && *parser_.problem ? parser_.problem : "unknown problem parsing YAML content";
        return out;
    }

private:
    yaml_parser_t parser_{};
    yaml_event_t event_{};
    bool ok_ = false;
    bool hasEvent_ = false;
};

std::string text(const yaml_char_t* s) { return s ? reinterpret_cast<const char*>(s) : std::string(); }

ScalarStyle styleOf(yaml_scalar_style_t s) {
    switch (s) {
        case YAML_SINGLE_QUOTED_SCALAR_STYLE:
        case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return ScalarStyle::Quoted;
        case YAML_LITERAL_SCALAR_STYLE: return ScalarStyle::Literal;
        case YAML_FOLDED_SCALAR_STYLE: return ScalarStyle::Folded;
        default: return ScalarStyle::Plain;
    }
}

class TreeBuilder {
public:
    YamlDocument doc;

    YamlNode* create(NodeKind kind, const yaml_event_t& e, const yaml_char_t* tag,
                     const yaml_char_t* anchor) {
        doc.nodes.push_back(std::make_unique<YamlNode>());
        YamlNode* n = doc.nodes.back().get();
        n->kind = kind;
        n->tag = text(tag);
        n->line = int(e.start_mark.line) + 1;
        n->offset = e.start_mark.index;
        // Registered at its start, so an alias inside it is recognised as a cycle.
        if (anchor) {
            anchors_[text(anchor)] = n;
            if (keyLines_.count(n->line)) keyLineAnchors_.insert(text(anchor));
        }
        return n;
    }

    // Adds a finished node (or an alias target) to the open collection.
    void attach(const YamlNode* n) {
        if (open_.empty()) {
            doc.root = n;
            return;
        }
        YamlNode* parent = open_.back();
        if (parent->kind == NodeKind::Mapping && parent->children.size() % 2 == 0 &&
            n->kind == NodeKind::Scalar && n->value == "key")
            keyLines_.insert(n->line);
        parent->children.push_back(n);
    }

    // An anchor name on the line of a `key` entry may be the key itself,
    // written unquoted after "*" or "&": errors show "***" for it.
    Status alias(const yaml_char_t* anchor, int line) {
        std::string name = text(anchor);
        std::string shown = keyLines_.count(line) || keyLineAnchors_.count(name) ? "***" : name;
        auto it = anchors_.find(name);
        if (it == anchors_.end()) return Error{"yaml: unknown anchor '" + shown + "' referenced"};
        if (!it->second->complete) return Error{"yaml: anchor '" + shown + "' value contains itself"};
        attach(it->second);
        return okStatus();
    }

    // The reader slows down with the square of the flow nesting, so the
    // nesting is bounded far above anything a configuration needs.
    Status open(YamlNode* n) {
        if (open_.size() >= kMaxDepth)
            return Error{"yaml: line " + std::to_string(n->line) + ": exceeded max depth of " +
                         std::to_string(kMaxDepth)};
        open_.push_back(n);
        return okStatus();
    }
    void close() {
        YamlNode* n = open_.back();
        open_.pop_back();
        n->complete = true;
        attach(n);
    }

private:
    std::vector<YamlNode*> open_;
    std::map<std::string, YamlNode*> anchors_;
    std::set<int> keyLines_;                 // lines holding a `key` mapping key
    std::set<std::string> keyLineAnchors_;   // anchors defined on those lines
};

}  // namespace

Result<YamlDocument> parseFirstDocument(std::string_view input) {
    EventReader reader(input);
    TreeBuilder b;
    for (;;) {
        if (!reader.next()) return Error{reader.errorText()};
        const yaml_event_t& e = reader.event();
        switch (e.type) {
            case YAML_STREAM_END_EVENT:
                return std::move(b.doc);
            case YAML_DOCUMENT_START_EVENT:
                b.doc.present = true;
                break;
            case YAML_DOCUMENT_END_EVENT:
                // Later documents are never read.
                return std::move(b.doc);
            case YAML_SCALAR_EVENT: {
                const auto& s = e.data.scalar;
                YamlNode* n = b.create(NodeKind::Scalar, e, s.tag, s.anchor);
                n->value.assign(reinterpret_cast<const char*>(s.value), s.length);
                n->style = styleOf(s.style);
                n->complete = true;
                b.attach(n);
                break;
            }
            case YAML_SEQUENCE_START_EVENT: {
                const auto& s = e.data.sequence_start;
                if (auto st = b.open(b.create(NodeKind::Sequence, e, s.tag, s.anchor)); !st) return st.error();
                break;
            }
            case YAML_MAPPING_START_EVENT: {
                const auto& m = e.data.mapping_start;
                if (auto st = b.open(b.create(NodeKind::Mapping, e, m.tag, m.anchor)); !st) return st.error();
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                b.close();
                break;
            case YAML_ALIAS_EVENT:
                if (auto st = b.alias(e.data.alias.anchor, int(e.start_mark.line) + 1); !st) return st.error();
                break;
            default:
                break;
        }
    }
}

}  // namespace vesk::config
