#pragma once

// Holders for secret bytes (private keys, symmetric keys, nonces, pairing codes).
//
// They are move-only, so a secret is never duplicated by accident; clone() makes a deliberate copy.
// The bytes are wiped with sodium_memzero when the holder is destroyed, assigned over or moved from.
// Equality runs in constant time for equal lengths. There is no text or stream form: formatting a
// holder does not compile, and test failure output shows "<redacted>".

#include "platform/Bytes.h"

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <utility>

namespace druvel::platform {

// Equality of two byte strings in time that depends only on their lengths, not on their contents
// (the lengths themselves are not secret). For commitments, tags and keys.
inline bool constantTimeEqual(ByteView a, ByteView b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    if (a.empty()) {
        return true;
    }
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A secret of a length chosen at run time (fixed once the holder exists).
class SecretBytes {
public:
    SecretBytes() noexcept = default;

    // size zero bytes, to be filled through mutableView().
    explicit SecretBytes(std::size_t size)
        : data_(size == 0 ? nullptr : new std::uint8_t[size]()), size_(size) {}

    // A copy of bytes. The caller's buffer is left as it is; see consume().
    explicit SecretBytes(ByteView bytes) : SecretBytes(bytes.size()) {
        if (!bytes.empty()) {
            std::memcpy(data_.get(), bytes.data(), bytes.size());
        }
    }

    // Takes the contents of an ordinary byte vector and wipes the vector (it ends up empty).
    static SecretBytes consume(Bytes& source) {
        SecretBytes secret{ByteView(source)};
        if (!source.empty()) {
            sodium_memzero(source.data(), source.size());
        }
        source.clear();
        return secret;
    }

    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    SecretBytes(SecretBytes&& other) noexcept
        : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            wipe();
            data_ = std::move(other.data_);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    ~SecretBytes() { wipe(); }

    // A deliberate second copy of the secret.
    SecretBytes clone() const { return SecretBytes(view()); }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const std::uint8_t* data() const noexcept { return data_.get(); }
    std::uint8_t* data() noexcept { return data_.get(); }
    ByteView view() const noexcept { return {data_.get(), size_}; }
    std::span<std::uint8_t> mutableView() noexcept { return {data_.get(), size_}; }

    // Constant-time comparison with other bytes of the same length.
    bool equals(ByteView other) const noexcept { return constantTimeEqual(view(), other); }

    friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept {
        return constantTimeEqual(a.view(), b.view());
    }

    friend std::ostream& operator<<(std::ostream&, const SecretBytes&) = delete;
    friend void PrintTo(const SecretBytes&, std::ostream* out) { *out << "<redacted>"; }

private:
    void wipe() noexcept {
        if (data_) {
            sodium_memzero(data_.get(), size_);
        }
        data_.reset();
        size_ = 0;
    }

    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// A secret of a length fixed at compile time (a 32-byte key, a 12-byte nonce), held inline.
template <std::size_t N>
class SecretArray {
public:
    static constexpr std::size_t length = N;

    // All zero bytes, to be filled through mutableView().
    SecretArray() noexcept = default;

    explicit SecretArray(std::span<const std::uint8_t, N> bytes) noexcept {
        std::memcpy(bytes_.data(), bytes.data(), N);
    }

    // A copy of bytes when there are exactly N of them.
    static std::optional<SecretArray> fromBytes(ByteView bytes) noexcept {
        if (bytes.size() != N) {
            return std::nullopt;
        }
        return SecretArray(bytes.first<N>());
    }

    SecretArray(const SecretArray&) = delete;
    SecretArray& operator=(const SecretArray&) = delete;

    SecretArray(SecretArray&& other) noexcept {
        bytes_ = other.bytes_;
        sodium_memzero(other.bytes_.data(), N);
    }

    SecretArray& operator=(SecretArray&& other) noexcept {
        if (this != &other) {
            bytes_ = other.bytes_;
            sodium_memzero(other.bytes_.data(), N);
        }
        return *this;
    }

    ~SecretArray() { sodium_memzero(bytes_.data(), N); }

    SecretArray clone() const noexcept { return SecretArray(std::span<const std::uint8_t, N>(bytes_)); }

    static constexpr std::size_t size() noexcept { return N; }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::uint8_t* data() noexcept { return bytes_.data(); }
    std::span<const std::uint8_t, N> view() const noexcept { return bytes_; }
    std::span<std::uint8_t, N> mutableView() noexcept { return bytes_; }

    bool equals(ByteView other) const noexcept { return constantTimeEqual(view(), other); }

    friend bool operator==(const SecretArray& a, const SecretArray& b) noexcept {
        return constantTimeEqual(a.view(), b.view());
    }

    friend std::ostream& operator<<(std::ostream&, const SecretArray&) = delete;
    friend void PrintTo(const SecretArray&, std::ostream* out) { *out << "<redacted>"; }

private:
    std::array<std::uint8_t, N> bytes_{};
};

} // namespace druvel::platform
