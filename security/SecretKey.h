#pragma once

#include "platform/Bytes.h"
#include "platform/Secret.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace druvel::security {

// 32 secret bytes: a private key, a symmetric key, a chaining key or an intermediate key-derivation
// output. The bytes are wiped when the holder is dropped or overwritten, equality is constant-time,
// and the only text form is "<redacted>".
class SecretKey {
public:
    static constexpr std::size_t size = 32;

    // All zero bytes.
    SecretKey() noexcept = default;
    // Copies exactly `size` bytes; any other length is a programming error (std::invalid_argument).
    explicit SecretKey(ByteView bytes);

    // Copies are deliberate (a cipher keeps its own key); each copy wipes itself when dropped.
    SecretKey(const SecretKey& other) noexcept : bytes_(other.bytes_.clone()) {}
    SecretKey& operator=(const SecretKey& other) noexcept {
        if (this != &other) {
            bytes_ = other.bytes_.clone();
        }
        return *this;
    }
    // Moving wipes the source, so no stale copy lingers in the moved-from object.
    SecretKey(SecretKey&&) noexcept = default;
    SecretKey& operator=(SecretKey&&) noexcept = default;
    ~SecretKey() = default;

    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    ByteView view() const noexcept { return ByteView(bytes_.data(), size); }

    bool operator==(const SecretKey& other) const noexcept { return bytes_ == other.bytes_; }

private:
    platform::SecretArray<size> bytes_;
};

// Never the bytes: keeps keys out of logs and test-failure output.
std::ostream& operator<<(std::ostream& out, const SecretKey& key);

} // namespace druvel::security
