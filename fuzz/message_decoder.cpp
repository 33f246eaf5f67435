// Fuzzes the session message decoder with arbitrary received messages.
//
// The decoder may only fail with WireError; it never reads past the bytes given (the input is copied
// into a buffer of exactly its size, so AddressSanitizer sees any overrun), never allocates more than
// the input can justify, and whatever it accepts has the kind its code names and encodes again to
// bytes that decode to the same encoding.

#include "AllocationBudget.h"

#include "protocol/BinaryMessageCodec.h"
#include "protocol/WireError.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

using druvel::Bytes;
using druvel::ByteView;
using druvel::protocol::BinaryMessageCodec;
using druvel::protocol::DisplayInfo;
using druvel::protocol::HostAddress;
using druvel::protocol::SessionMessage;
using druvel::protocol::WireError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const BinaryMessageCodec codec;
    const Bytes input(data, data + size);

    std::optional<SessionMessage> decoded;
    bool refused = false;
    {
        druvel::fuzzing::AllocationBudget budget;
        try {
            decoded = codec.decode(ByteView(input));
        } catch (const WireError&) {
            // Refusing the input is fine; any other exception escapes and is reported.
            refused = true;
        }
        // Arrays reserve at most one element per unread byte, the largest elements being displays
        // (and, in a HelloAck, addresses after them); strings and byte strings copy what they read.
        budget.check((sizeof(DisplayInfo) + sizeof(HostAddress) + 2) * size + 16384, "message decoder");
    }
    if (refused || !decoded) {
        return 0;
    }

    const std::uint16_t code = static_cast<std::uint16_t>(input[0] | input[1] << 8);
    if (rawValue(messageType(*decoded)) != code) {
        std::abort();
    }
    Bytes encoded;
    try {
        encoded = codec.encode(*decoded);
    } catch (const WireError&) {
        // Trailing fields that an older peer may leave off are always written, so a re-encoding can
        // outgrow an input that was already close to the message limit; nothing else may fail.
        if (size + 16 < static_cast<std::size_t>(BinaryMessageCodec::messageLimit)) {
            std::abort();
        }
        return 0;
    }
    const auto again = codec.decode(ByteView(encoded));
    if (!again || codec.encode(*again) != encoded) {
        std::abort();
    }
    return 0;
}
