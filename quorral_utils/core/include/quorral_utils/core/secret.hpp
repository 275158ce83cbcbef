// Wiping containers for secrets (passphrases, phrases, seeds, private keys):
// their memory is zeroed before it is released, reallocations included.
// Header-only and light, so the terminal toolkit can hold secret text without
// linking the crypto target.
#pragma once

#include <string.h>  // explicit_bzero

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace quorral_utils::secret {

using ByteView = std::span<const std::uint8_t>;

// Overwrites memory with zeros in a way the compiler cannot drop.
inline void wipe(void* data, std::size_t size) {
    if (data && size) ::explicit_bzero(data, size);
}

// An allocator that zeroes every block before giving it back, so containers
// using it leave no copy of their content behind, reallocations included.
template <class T>
struct ZeroingAllocator {
    using value_type = T;
    ZeroingAllocator() noexcept = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept {
        return true;
    }
};

// Secret bytes: keys, seeds, plaintexts.
using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

inline SecretBytes secret_bytes(ByteView b) { return SecretBytes(b.begin(), b.end()); }
inline ByteView view(const SecretBytes& b) { return ByteView(b.data(), b.size()); }

// Secret text (phrases, passphrases). Held in heap memory owned by a wiping
// allocator, so neither the small-string buffer nor a move leaves a copy.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view s) : bytes_(s.begin(), s.end()) {}
    SecretString(const SecretString&) = default;
    SecretString& operator=(const SecretString&) = default;
    SecretString(SecretString&& o) noexcept : bytes_(std::move(o.bytes_)) { o.bytes_.clear(); }
    SecretString& operator=(SecretString&& o) noexcept {
        bytes_ = std::move(o.bytes_);
        o.bytes_.clear();
        return *this;
    }

    std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
    ByteView bytes() const { return ByteView(bytes_.data(), bytes_.size()); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    void append(std::string_view s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
    void push_back(char c) { bytes_.push_back(static_cast<std::uint8_t>(c)); }
    void reserve(std::size_t n) { bytes_.reserve(n); }
    bool operator==(std::string_view s) const { return view() == s; }

private:
    SecretBytes bytes_;
};

}  // namespace quorral_utils::secret
