// The map every comparison structure is made of: text keys in the order
// they were first inserted, a value created empty on first access through
// operator[], and lookups that never insert. Iteration follows insertion
// order, so the tables of a comparison come out in the order the summaries
// listed them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostprof::different {

template <typename V>
class OrderedMap {
public:
    using Entry = std::pair<std::string, V>;

    // The value of `key`, inserted empty at the end when missing.
    V& operator[](const std::string& key) {
        auto [it, inserted] = index_.try_emplace(key, entries_.size());
        if (inserted) entries_.emplace_back(key, V{});
        return entries_[it->second].second;
    }

    // The value of `key`, or nullptr; never inserts.
    const V* find(const std::string& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    V* find(const std::string& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    bool contains(const std::string& key) const { return index_.count(key) != 0; }

    // Sets `key` to `value`; an existing key keeps its place.
    void set(const std::string& key, V value) { (*this)[key] = std::move(value); }

    // Removes `key` (nothing when it is missing); later entries move up.
    void erase(const std::string& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return;
        const size_t at = it->second;
        index_.erase(it);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
        for (size_t i = at; i < entries_.size(); ++i) index_[entries_[i].first] = i;
    }

    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        out.reserve(entries_.size());
        for (const auto& entry : entries_) out.push_back(entry.first);
        return out;
    }

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> index_;
};

}  // namespace ostprof::different
