// Containers for secrets (passphrases, seeds, private keys): their memory is
// overwritten with zeros before it is released, whether the value is cleared,
// replaced, moved out of a growing buffer or destroyed.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace quorral_utils::secret {

// Allocator whose deallocation wipes the block first; a vector that grows
// therefore leaves no copy of its old contents behind.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        sodium_memzero(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// Zeros the bytes and empties the container.
inline void wipe(SecretBytes& b) {
    if (!b.empty()) sodium_memzero(b.data(), b.size());
    b.clear();
}

inline SecretBytes secret_bytes(std::span<const std::uint8_t> bytes) { return SecretBytes(bytes.begin(), bytes.end()); }

// Text held in a wiping buffer (no small-string storage that would escape the wipe).
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view s) : buf_(s.begin(), s.end()) {}
    std::string_view view() const { return {buf_.data(), buf_.size()}; }
    std::size_t size() const { return buf_.size(); }
    bool empty() const { return buf_.empty(); }
    void wipe() {
        if (!buf_.empty()) sodium_memzero(buf_.data(), buf_.size());
        buf_.clear();
    }
    bool operator==(const SecretString& o) const {
        return buf_.size() == o.buf_.size() && (buf_.empty() || sodium_memcmp(buf_.data(), o.buf_.data(), buf_.size()) == 0);
    }

private:
    std::vector<char, WipingAllocator<char>> buf_;
};

// Fixed-size secret, wiped when destroyed or overwritten.
template <std::size_t N>
class SecretArray {
public:
    SecretArray() { bytes_.fill(0); }
    explicit SecretArray(std::span<const std::uint8_t, N> b) { std::copy(b.begin(), b.end(), bytes_.begin()); }
    SecretArray(const SecretArray&) = default;
    SecretArray& operator=(const SecretArray&) = default;
    ~SecretArray() { sodium_memzero(bytes_.data(), N); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return N; }
    std::span<const std::uint8_t, N> span() const { return bytes_; }
    bool operator==(const SecretArray& o) const { return sodium_memcmp(bytes_.data(), o.bytes_.data(), N) == 0; }

private:
    std::array<std::uint8_t, N> bytes_;
};

}  // namespace quorral_utils::secret
