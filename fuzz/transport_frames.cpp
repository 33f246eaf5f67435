// Feeds arbitrary bytes to the transport's decoders of outside input: the handshake envelope, the
// retry and data-header parsers and the frame decoders. They must never crash and may throw nothing
// but TransportWireError. Everything they accept must survive a round trip through the encoders.

#include "fuzz/FuzzInput.h"
#include "transport/PacketCodec.h"
#include "transport/TransportWireError.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace druvel;
using namespace druvel::transport;
using druvel::fuzzing::require;

namespace {

void fuzzHandshake(ByteView input) {
    (void)PacketCodec::handshakePrologue(input);
    // The in-place reading takes exactly what the decoder takes, with the same fields.
    const auto view = PacketCodec::parseHandshake(input);
    try {
        const protocol::HandshakeEnvelope envelope = PacketCodec::decodeHandshake(input);
        require(view.has_value());
        require(view->protocolVersion == envelope.protocolVersion && view->pattern == envelope.pattern &&
                view->messageIndex == envelope.messageIndex && view->senderIndex == envelope.senderIndex &&
                view->receiverIndex == envelope.receiverIndex &&
                std::equal(view->noiseMessage.begin(), view->noiseMessage.end(), envelope.noiseMessage.begin(),
                           envelope.noiseMessage.end()));
        const Bytes encoded = PacketCodec::encodeHandshake(envelope);
        require(PacketCodec::decodeHandshake(encoded) == envelope);
        // The message is what the decoder read, nothing after it: its encoding again, byte for byte.
        require(std::equal(view->message.begin(), view->message.end(), encoded.begin(), encoded.end()));
        require(PacketCodec::handshakePrologue(encoded) == PacketCodec::handshakePrologue(input));
    } catch (const TransportWireError&) {
        require(!view.has_value());
    }
}

void fuzzHeaders(ByteView input) {
    if (const auto delay = PacketCodec::parseRetry(input)) {
        require(PacketCodec::parseRetry(PacketCodec::encodeRetry(*delay)) == delay);
    }
    if (const auto header = PacketCodec::parseDataHeader(input)) {
        Bytes encoded = PacketCodec::encodeDataHeader(header->receiverIndex, header->packetNumber);
        require(std::equal(encoded.begin(), encoded.end(), input.begin()));
    }
}

void fuzzFrames(ByteView input) {
    const auto decoded = PacketCodec::decodeFrames(input);
    Bytes encoded;
    for (const PacketFrame& frame : decoded.frames) {
        PacketCodec::encodeFrame(frame, encoded);
    }
    const auto again = PacketCodec::decodeFrames(encoded);
    require(!again.malformed);
    require(again.frames == decoded.frames);

    // Frame by frame, without stopping at padding.
    PacketReader reader(input);
    while (!reader.isAtEnd()) {
        try {
            (void)PacketCodec::decodeFrame(reader);
        } catch (const TransportWireError&) {
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    fuzzHandshake(input);
    fuzzHeaders(input);
    fuzzFrames(input);
    if (size > 0) {
        fuzzFrames(input.subspan(1));
    }
    return 0;
}
