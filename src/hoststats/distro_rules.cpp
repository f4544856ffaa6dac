/*
 * Text rules that work on lines already read and touch no file, so each result depends on the
 * arguments alone. Most of them first fold the lines with joinedLower, which makes their matching
 * independent of case and lets a match span a line break. suseVersion instead goes line by line in
 * the original case. The version rules for Red Hat and SuSE files share afterMarker, and
 * platformFamily is applied last, to the platform name the other rules helped to choose.
 */
#include "hoststats/distro_rules.h"

#include <array>
#include <utility>

#include "core/fields.h"

namespace vesk::hoststats {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The run of characters accepted by `keep` that starts at `from`.
template <class Pred>
std::string_view runFrom(std::string_view s, std::size_t from, Pred keep) {
    std::size_t end = from;
    while (end < s.size() && keep(s[end])) ++end;
    return s.substr(from, end - from);
}

// The leftmost place where `marker` is followed by at least one character
// accepted by `first`, and from there the run accepted by `rest`; empty
// when there is no such place.
template <class First, class Rest>
std::string_view afterMarker(std::string_view s, std::string_view marker, First first, Rest rest) {
    // A hit not followed by an accepted character is passed over and the search resumes one byte
    // further on: in "release candidate release 9.2" the first hit meets "c", the second yields
    // "9.2".
    for (std::size_t at = s.find(marker); at != std::string_view::npos; at = s.find(marker, at + 1)) {
        std::size_t from = at + marker.size();
        if (from < s.size() && first(s[from])) return runFrom(s, from, rest);
    }
    return {};
}

}  // namespace

std::string joinedLower(const Lines& lines) {
    std::string all;
    for (const auto& l : lines) all += l;
    return toLower(all);
}

std::string redHatVersion(const Lines& lines) {
    const std::string text = joinedLower(lines);
    if (contains(text, "rawhide")) return "rawhide";
    auto digitOrDot = [](char c) { return isDigit(c) || c == '.'; };
    // The run stops at the first other character: "centos linux release 7.9.2009 (core)" gives
    // "7.9.2009".
    return std::string(afterMarker(text, "release ", isDigit, digitOrDot));
}

std::string redHatPlatform(const Lines& lines) {
    const std::string text = joinedLower(lines);
    if (contains(text, "red hat")) return "redhat";
    // Without a blank, find returns npos and substr keeps the whole text; no lines at all give an
    // empty platform.
    return text.substr(0, text.find(' '));
}

std::string slackwareVersion(const Lines& lines) {
    std::string text = joinedLower(lines);
    static constexpr std::string_view marker = "slackware ";
    if (auto at = text.find(marker); at != std::string::npos) text.erase(at, marker.size());
    return text;
}

std::string suseVersion(const Lines& lines) {
    auto digitOrDot = [](char c) { return isDigit(c) || c == '.'; };
    std::string version;
    for (const auto& line : lines) {
        if (auto v = afterMarker(line, "VERSION = ", digitOrDot, digitOrDot); !v.empty()) {
            // VERSION assigns while PATCHLEVEL appends, so the order of lines matters: a
            // PATCHLEVEL seen first is overwritten, and one without any VERSION leaves just ".3".
            version = v;
        } else if (auto p = afterMarker(line, "PATCHLEVEL = ", isDigit, isDigit); !p.empty()) {
            version += '.';
            version += p;
        }
    }
    return version;
}

std::string susePlatform(const Lines& lines) {
    return contains(joinedLower(lines), "opensuse") ? "opensuse" : "suse";
}

std::string firstLine(const Lines& lines) {
    return lines.empty() ? std::string() : std::string(lines.front());
}

std::string platformFamily(std::string_view platform) {
    // Names must be in lower case, and variants such as "opensuse-leap" need their own row because
    // no prefix is matched. The array size has to grow with the rows.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 30> table{{
        {"debian", "debian"}, {"ubuntu", "debian"}, {"linuxmint", "debian"}, {"raspbian", "debian"},
        {"fedora", "fedora"},
        {"oracle", "rhel"}, {"centos", "rhel"}, {"redhat", "rhel"}, {"scientific", "rhel"},
        {"enterpriseenterprise", "rhel"}, {"amazon", "rhel"}, {"xenserver", "rhel"},
        {"cloudlinux", "rhel"}, {"ibm_powerkvm", "rhel"}, {"rocky", "rhel"},
        {"suse", "suse"}, {"opensuse", "suse"}, {"opensuse-leap", "suse"},
        {"opensuse-tumbleweed", "suse"}, {"opensuse-tumbleweed-kubic", "suse"}, {"sles", "suse"},
        {"sled", "suse"}, {"caasp", "suse"},
        {"gentoo", "gentoo"}, {"arch", "arch"}, {"exherbo", "exherbo"}, {"alpine", "alpine"},
        {"coreos", "coreos"}, {"slackware", "slackware"}, {"solus", "solus"},
    }};
    for (const auto& [name, family] : table) {
        if (name == platform) return std::string(family);
    }
    return {};
}

}  // namespace vesk::hoststats
