/*
 * Stores one interval's counts per event, in order of first appearance, with a hash index for
 * lookup by name. A record is tried against the last used entry first, then against the index, and
 * only then becomes a new entry. The index keys are views into the entries, so it is rebuilt
 * whenever they move.
 */
#include "collects/microarch/metric_group_manager.h"

namespace ostprof::microarch {

void ScaledCounts::append(std::string_view event, int64_t count) {
    // The bounds check covers the empty map, where last_ is 0 but there is no entry 0.
    if (last_ < entries_.size() && entries_[last_].first == event) {
        entries_[last_].second.push_back(count);
        return;
    }
    if (auto it = index_.find(event); it != index_.end()) {
        last_ = it->second;
        entries_[last_].second.push_back(count);
        return;
    }
    const size_t capacity = entries_.capacity();
    last_ = entries_.size();
    entries_.emplace_back(std::string(event), std::vector<int64_t>{count});
    // The views of the index point into the entries' names, which move
    // when the entries do.
    if (entries_.capacity() != capacity) {
        rebuild_index();
    } else {
        index_.emplace(entries_.back().first, last_);
    }
}

void ScaledCounts::reserve(size_t events) {
    // With enough room nothing would move, so the index stays valid as it is.
    if (events <= entries_.capacity()) return;
    entries_.reserve(events);
    rebuild_index();
}

void ScaledCounts::rebuild_index() {
    index_.clear();
    index_.reserve(entries_.capacity());
    for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
}

const std::vector<int64_t>* ScaledCounts::find(std::string_view event) const {
    auto it = index_.find(event);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

size_t ScaledCounts::first_nonempty_length() const {
    for (const auto& entry : entries_) {
        if (!entry.second.empty()) return entry.second.size();
    }
    return 0;
}

}  // namespace ostprof::microarch
