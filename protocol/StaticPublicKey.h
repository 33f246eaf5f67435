#pragma once

#include "platform/Bytes.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"

#include <cstddef>
#include <functional>
#include <string_view>

namespace druvel::protocol {

// A device's raw 32-byte Curve25519 public key. Holds whatever bytes it is given; the length rule is
// enforced where keys enter the system.
struct StaticPublicKey {
    Bytes rawRepresentation;

    // JSON form: {"rawRepresentation": padded base64 text}. Any length decodes; other keys are ignored.
    void encodeJson(platform::JsonWriter& json) const;
    static StaticPublicKey decodeJson(const platform::JsonReader& json);

    bool operator==(const StaticPublicKey&) const = default;
};

// SHA-256 of a StaticPublicKey's raw representation.
struct DeviceFingerprint {
    Bytes bytes;

    // JSON form: {"bytes": padded base64 text}. Any length decodes; other keys are ignored.
    void encodeJson(platform::JsonWriter& json) const;
    static DeviceFingerprint decodeJson(const platform::JsonReader& json);

    bool operator==(const DeviceFingerprint&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::StaticPublicKey> {
    std::size_t operator()(const druvel::protocol::StaticPublicKey& key) const noexcept {
        const auto& b = key.rawRepresentation;
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
};

template <>
struct std::hash<druvel::protocol::DeviceFingerprint> {
    std::size_t operator()(const druvel::protocol::DeviceFingerprint& fingerprint) const noexcept {
        const auto& b = fingerprint.bytes;
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
};
