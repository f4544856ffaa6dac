#include "config/yaml_config.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "config/yaml_resolve.h"
#include "config/yaml_tree.h"
#include "core/quote.h"
#include "core/secret_display.h"
#include "core/utf8.h"

namespace vesk::config {

namespace {

// Merges are the only place where decoding follows aliases, so they alone
// could multiply work (a billion-laughs chain of merges); these bound it.
constexpr std::size_t kMaxMergedPairs = 1000000;
constexpr int kMaxMergeDepth = 1000;

enum Field { kMode, kKey, kPort, kListen, kTlsCert, kTlsKey, kTlsClientCa, kFieldCount };

std::optional<Field> fieldNamed(std::string_view name) {
    if (name == "mode") return kMode;
    if (name == "key") return kKey;
    if (name == "port") return kPort;
    if (name == "listen") return kListen;
    if (name == "tls_cert") return kTlsCert;
    if (name == "tls_key") return kTlsKey;
    if (name == "tls_client_ca") return kTlsClientCa;
    return std::nullopt;
}

struct Entry {
    std::size_t offset;
    std::string text;
};

// Thrown inside the decoder for errors that replace the whole result.
struct Fatal {
    std::string text;
};

class Decoder {
public:
    // `secrets`: the texts an error must never quote (the key values).
    Decoder(Conf& conf, std::vector<std::string> secrets) : conf_(conf), secrets_(std::move(secrets)) {}

    void document(const YamlNode& root) {
        if (root.kind == NodeKind::Mapping) {
            std::array<bool, kFieldCount> taken{};
            mapping(root, taken, 0);
            return;
        }
        if (root.kind == NodeKind::Scalar && resolveScalar(root).type == ScalarType::Null) {
            conf_ = Conf{0, "", 0, "", "", "", ""};
            return;
        }
        mismatch(root, "main.CONF");
    }

    Status result() {
        if (entries_.empty()) return okStatus();
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
        std::string out = "yaml: unmarshal errors:";
        for (const auto& e : entries_) out += "\n  " + e.text;
        return Error{out};
    }

private:
    Conf& conf_;
    const std::vector<std::string> secrets_;
    std::vector<Entry> entries_;
    std::size_t mergedPairs_ = 0;

    // "line N: cannot unmarshal !!type `value` into target"
    void mismatch(const YamlNode& n, std::string_view target) {
        std::string tag;
        std::string shown;
        if (n.kind == NodeKind::Scalar) {
            tag = resolveScalar(n).tag;
            // A value that is a key value shows as "***"; any other keeps its
            // text, whatever key text it contains. Long values are cut to 7
            // characters and an ellipsis.
            std::string_view value = n.value;
            for (const std::string& secret : secrets_) value = shownUnlessSecret(value, secret);
            shown = " `" + shortened(value, 10, 7) + "`";
        } else {
            tag = !n.tag.empty() ? shortTag(n.tag) : n.kind == NodeKind::Sequence ? "!!seq" : "!!map";
        }
        entries_.push_back({n.offset, "line " + std::to_string(n.line) + ": cannot unmarshal " + tag + shown +
                                          " into " + std::string(target)});
    }

    static bool isMergeKey(const YamlNode& k) {
        if (k.kind != NodeKind::Scalar || k.value != "<<") return false;
        if (k.tag.empty()) return k.style == ScalarStyle::Plain;
        return shortTag(k.tag) == "!!merge";
    }

    // A key as text; nullopt (with an entry) for a sequence or mapping.
    std::optional<std::string> keyText(const YamlNode& k) {
        if (k.kind != NodeKind::Scalar) {
            mismatch(k, "string");
            return std::nullopt;
        }
        if (resolveScalar(k).type == ScalarType::Null) return std::string();
        return k.value;
    }

    // `taken` marks the fields set by mappings that take precedence; the
    // explicit keys of a mapping win over its merged ones wherever the
    // merge key stands, and earlier merge sources win over later ones.
    void mapping(const YamlNode& m, std::array<bool, kFieldCount>& taken, int depth) {
        if (depth > kMaxMergeDepth) throw Fatal{"yaml: map merges nested deeper than 1000 levels"};
        std::array<bool, kFieldCount> mine{};
        std::vector<const YamlNode*> merges;
        const auto& c = m.children;
        for (std::size_t i = 0; i + 1 < c.size(); i += 2) {
            if (depth > 0 && ++mergedPairs_ > kMaxMergedPairs)
                throw Fatal{"yaml: document contains excessive aliasing"};
            if (isMergeKey(*c[i])) {
                merges.push_back(c[i + 1]);
                continue;
            }
            auto name = keyText(*c[i]);
            if (!name) continue;
            auto f = fieldNamed(*name);
            if (!f || taken[*f]) continue;
            field(*f, *c[i + 1]);
            mine[*f] = true;
        }
        for (int f = 0; f < kFieldCount; ++f) taken[f] = taken[f] || mine[f];
        for (const YamlNode* v : merges) merge(*v, taken, depth);
    }

    [[noreturn]] static void badMerge() {
        throw Fatal{"yaml: map merge requires map or sequence of maps as the value"};
    }

    void merge(const YamlNode& v, std::array<bool, kFieldCount>& taken, int depth) {
        if (v.kind == NodeKind::Mapping) {
            mapping(v, taken, depth + 1);
            return;
        }
        if (v.kind != NodeKind::Sequence) badMerge();
        for (const YamlNode* s : v.children)
            if (s->kind != NodeKind::Mapping) badMerge();
        for (const YamlNode* s : v.children) mapping(*s, taken, depth + 1);
    }

    void field(Field f, const YamlNode& v) {
        if (f == kKey || f == kListen || f == kTlsCert || f == kTlsKey || f == kTlsClientCa) {
            if (v.kind != NodeKind::Scalar) return mismatch(v, "string");
            std::string& target = f == kKey       ? conf_.Key
                                  : f == kListen  ? conf_.Listen
                                  : f == kTlsCert ? conf_.TlsCert
                                  : f == kTlsKey  ? conf_.TlsKey
                                                  : conf_.TlsClientCa;
            target = resolveScalar(v).type == ScalarType::Null ? std::string() : v.value;
            return;
        }
        std::int32_t& target = f == kMode ? conf_.Mode : conf_.Port;
        if (v.kind != NodeKind::Scalar) return mismatch(v, "int");
        if (auto n = toInt32(resolveScalar(v))) target = *n;
        else mismatch(v, "int");
    }

    static std::optional<std::int32_t> toInt32(const ResolvedScalar& r) {
        switch (r.type) {
            case ScalarType::Null: return 0;
            case ScalarType::Int:
                if (!r.isUnsigned && r.intValue >= INT32_MIN && r.intValue <= INT32_MAX)
                    return std::int32_t(r.intValue);
                return std::nullopt;
            case ScalarType::Float: {
                // Cut toward zero; NaN and infinities fail the range test.
                double t = std::trunc(r.floatValue);
                if (t >= double(INT32_MIN) && t <= double(INT32_MAX)) return std::int32_t(t);
                return std::nullopt;
            }
            default: return std::nullopt;
        }
    }
};

// The key given on the command line and every scalar given for `key` in
// the document, at any depth (an alias elsewhere shares the text).
std::vector<std::string> keyValues(const YamlDocument& doc, const Conf& conf) {
    std::vector<std::string> out;
    if (!conf.Key.empty()) out.push_back(conf.Key);
    for (const auto& n : doc.nodes) {
        if (n->kind != NodeKind::Mapping) continue;
        for (std::size_t i = 0; i + 1 < n->children.size(); i += 2) {
            const YamlNode& k = *n->children[i];
            const YamlNode& v = *n->children[i + 1];
            if (k.kind == NodeKind::Scalar && k.value == "key" && v.kind == NodeKind::Scalar && !v.value.empty())
                out.push_back(v.value);
        }
    }
    return out;
}

}  // namespace

Status decodeConfig(std::string_view text, Conf& conf) {
    auto doc = parseFirstDocument(text);
    if (!doc) return doc.error();
    if (!doc.value().present || !doc.value().root) return okStatus();
    Decoder d(conf, keyValues(doc.value(), conf));
    try {
        d.document(*doc.value().root);
    } catch (const Fatal& f) {
        return Error{f.text};
    }
    return d.result();
}

}  // namespace vesk::config
