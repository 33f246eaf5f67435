#pragma once

#include "platform/Bytes.h"
#include "protocol/SessionMessage.h"

#include <cstdint>
#include <optional>

namespace druvel::protocol {

// How the transport turns session messages into bytes and back. Both calls throw WireError.
class SessionMessageCoding {
public:
    virtual ~SessionMessageCoding() = default;

    virtual Bytes encode(const SessionMessage& message) const = 0;
    // Absent when the type code is none of the assigned ones: not an error, the rest is not examined.
    virtual std::optional<SessionMessage> decode(ByteView bytes) const = 0;
};

// The binary form of a session message: the two-byte type code (little-endian), then the payload.
// There is no length field (the transport delimits messages) and no version field (the Hello
// exchange settles the version). Bytes after the payload are ignored. The whole encoding, code
// included, is at most 262,144 bytes. Stateless: any thread may use one value at the same time.
class BinaryMessageCodec final : public SessionMessageCoding {
public:
    // Largest encoded message, type code included.
    static constexpr std::int64_t messageLimit = 262144;

    Bytes encode(const SessionMessage& message) const override;
    std::optional<SessionMessage> decode(ByteView bytes) const override;
};

} // namespace druvel::protocol
