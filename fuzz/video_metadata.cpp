// Fuzzes the video frame metadata decoder with arbitrary frame heads.
//
// The decoder may only fail with WireError; it never reads past the bytes given or past the body its
// prefix announces, never allocates more than the input can justify, and whatever it accepts encodes
// again to a body that decodes to the same bytes.

#include "AllocationBudget.h"

#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "protocol/WireError.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

using druvel::Bytes;
using druvel::ByteView;
using druvel::protocol::BinaryVideoFrameMetadataCodec;
using druvel::protocol::DecodedVideoFrameMetadata;
using druvel::protocol::WireError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const BinaryVideoFrameMetadataCodec codec;
    // Copy into a buffer of exactly `size` bytes so that AddressSanitizer sees any read past it.
    const Bytes input(data, data + size);

    std::optional<DecodedVideoFrameMetadata> decoded;
    {
        druvel::fuzzing::AllocationBudget budget;
        try {
            decoded = codec.decode(ByteView(input));
        } catch (const WireError&) {
            // Refusing the input is fine; any other exception escapes and is reported.
        }
        // Parameter sets: a vector header per set (at most one per body byte) and the bytes themselves.
        budget.check(64 * size + 4096, "video metadata decoder");
    }
    if (!decoded) {
        return 0;
    }
    if (decoded->consumed < 2 || decoded->consumed > size) {
        std::abort();
    }

    // The canonical encoding is never longer than the body that was read, so it always fits.
    const Bytes encoded = codec.encode(decoded->metadata);
    if (encoded.size() > decoded->consumed) {
        std::abort();
    }
    const auto again = codec.decode(ByteView(encoded));
    if (again.consumed != encoded.size() || codec.encode(again.metadata) != encoded) {
        std::abort();
    }
    return 0;
}
