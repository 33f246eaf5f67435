#pragma once

#include "platform/Bytes.h"
#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "protocol/VideoFrameMetadata.h"

#include <cstdint>
#include <exception>
#include <string>

namespace druvel::transport {

// The one byte string a video frame travels as: the encoded metadata (a uint16 body length, then the
// body) immediately followed by the compressed payload. There is no other framing; the receiver
// learns where the payload starts from the metadata's own length.
struct VideoFrameSerializer {
    VideoFrameSerializer() = delete;

    // Largest metadata encoding that can precede a payload: the two-byte prefix and a full body.
    static constexpr std::size_t maxMetadataSize = 65537;

    // Why a frame cannot be sent.
    class Failure : public std::exception {
    public:
        enum class Case {
            // The encoded metadata is longer than 65,537 bytes.
            metadataTooLarge,
            // The serialised frame would need more than 65,535 fragments.
            tooManyFragments,
        };

        static Failure metadataTooLarge() { return Failure(Case::metadataTooLarge); }
        static Failure tooManyFragments() { return Failure(Case::tooManyFragments); }

        Case errorCase() const { return errorCase_; }
        // The case name: `metadataTooLarge` or `tooManyFragments`.
        std::string description() const { return what(); }
        const char* what() const noexcept override {
            return errorCase_ == Case::metadataTooLarge ? "metadataTooLarge" : "tooManyFragments";
        }

        bool operator==(const Failure& other) const { return errorCase_ == other.errorCase_; }

    private:
        explicit Failure(Case errorCase) : errorCase_(errorCase) {}
        Case errorCase_;
    };

    // The metadata's encoding followed by the payload, in one buffer sized for both. Throws the
    // codec's WireError, or Failure::metadataTooLarge.
    static Bytes serialize(const protocol::EncodedVideoFrame& frame, const protocol::VideoFrameMetadataCoding& codec);

    // The frame back from its bytes: the metadata from the head, everything after it as the payload.
    // Throws the codec's WireError, or TransportWireError::truncated when the codec claims to have
    // consumed more bytes than were given.
    static protocol::EncodedVideoFrame parse(ByteView bytes, const protocol::VideoFrameMetadataCoding& codec);
};

} // namespace druvel::transport
