#include "collects/microarch/metric_group_manager.h"

namespace ostprof::microarch {

void ScaledCounts::append(std::string_view event, int64_t count) {
    if (last_ < entries_.size() && entries_[last_].first == event) {
        entries_[last_].second.push_back(count);
        return;
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first == event) {
            last_ = i;
            entries_[i].second.push_back(count);
            return;
        }
    }
    last_ = entries_.size();
    entries_.emplace_back(std::string(event), std::vector<int64_t>{count});
}

const std::vector<int64_t>* ScaledCounts::find(std::string_view event) const {
    for (const auto& [name, counts] : entries_) {
        if (name == event) return &counts;
    }
    return nullptr;
}

size_t ScaledCounts::first_nonempty_length() const {
    for (const auto& entry : entries_) {
        if (!entry.second.empty()) return entry.second.size();
    }
    return 0;
}

}  // namespace ostprof::microarch
