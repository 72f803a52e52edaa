// Ownership of an array the PMU library returned: the array is handed back
// to the library exactly once (on free() or destruction); move-only.
#pragma once

#include <cstddef>
#include <utility>

namespace corvo::detail {

template <typename Rec, void (*Release)(Rec*)>
class OwnedArray {
public:
    OwnedArray() = default;
    OwnedArray(Rec* array, size_t len) : data_(array), len_(len) {}
    OwnedArray(OwnedArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), len_(std::exchange(other.len_, 0)) {}
    OwnedArray& operator=(OwnedArray&& other) noexcept {
        if (this != &other) {
            free();
            data_ = std::exchange(other.data_, nullptr);
            len_ = std::exchange(other.len_, 0);
        }
        return *this;
    }
    OwnedArray(const OwnedArray&) = delete;
    OwnedArray& operator=(const OwnedArray&) = delete;
    ~OwnedArray() { free(); }

    size_t len() const { return len_; }
    Rec* pointer() const { return data_; }
    // Hands the array back to the library (once).
    void free() {
        if (data_ != nullptr) {
            Rec* p = std::exchange(data_, nullptr);
            len_ = 0;
            Release(p);
        }
    }

protected:
    Rec* data_ = nullptr;
    size_t len_ = 0;
};

}  // namespace corvo::detail
