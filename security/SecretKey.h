#pragma once

#include "platform/Bytes.h"

#include <array>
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

    SecretKey(const SecretKey& other) noexcept;
    SecretKey& operator=(const SecretKey& other) noexcept;
    // Moving copies and wipes the source, so no stale copy lingers in the moved-from object.
    SecretKey(SecretKey&& other) noexcept;
    SecretKey& operator=(SecretKey&& other) noexcept;
    ~SecretKey();

    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    ByteView view() const noexcept { return ByteView(bytes_.data(), bytes_.size()); }

    bool operator==(const SecretKey& other) const noexcept;

private:
    std::array<std::uint8_t, size> bytes_{};
};

// Never the bytes: keeps keys out of logs and test-failure output.
std::ostream& operator<<(std::ostream& out, const SecretKey& key);

} // namespace druvel::security
