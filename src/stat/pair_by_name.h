// Pairs the records of two readings by their names, so that an interface or
// processor that came or went between the readings shifts no other record.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk::stat {

// For each record of `from`, its counterpart in `in`, or nullptr when `in`
// has none. The k-th record of a name pairs with the k-th record of that
// name in `in`, so a name that occurs twice pairs as it stands. When both
// list the same names in the same order, this is pairing by position.
template <class Record>
std::vector<const Record*> counterparts(const std::vector<Record>& from, const std::vector<Record>& in) {
    std::vector<const Record*> out(from.size(), nullptr);
    bool samePositions = from.size() == in.size();
    for (std::size_t i = 0; samePositions && i < from.size(); ++i) samePositions = from[i].name == in[i].name;
    if (samePositions) {
        for (std::size_t i = 0; i < from.size(); ++i) out[i] = &in[i];
        return out;
    }
    // The records of each name in `in`, in order, and how many are taken.
    struct Queue {
        std::vector<const Record*> records;
        std::size_t taken = 0;
    };
    std::unordered_map<std::string_view, Queue> byName;
    byName.reserve(in.size());
    for (const Record& r : in) byName[r.name].records.push_back(&r);
    for (std::size_t i = 0; i < from.size(); ++i) {
        auto it = byName.find(from[i].name);
        if (it == byName.end()) continue;
        Queue& q = it->second;
        if (q.taken < q.records.size()) out[i] = q.records[q.taken++];
    }
    return out;
}

}  // namespace vesk::stat
