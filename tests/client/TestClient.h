#pragma once

// A phone-side client for tests and for trying a running host by hand. It speaks the client role of
// the transport (the connector and its session), pairs with a six-digit code through the client
// pairing machine over an XX session, reconnects with IK to the host whose key it stored, says
// Hello, decodes the video it receives (asking for a keyframe when a frame is lost or undecodable), and
// sends input, pings, keyframe requests and Goodbye.
// Everything it receives is recorded in order with the time of arrival.
//
// Events arrive on the client's own queue; the log can be read and waited on from any thread.

#include "protocol/HostEndpoint.h"
#include "protocol/SessionMessage.h"
#include "protocol/StaticPublicKey.h"
#include "protocol/VideoFrameMetadata.h"
#include "security/PairedPeer.h"
#include "security/PairingCode.h"
#include "security/StaticKeyPair.h"
#include "tests/client/VideoDecoder.h"
#include "transport/FrameReceiveTiming.h"
#include "transport/TransportState.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace druvel::transport {
class TransportSession;
}

namespace druvel::testclient {

using Clock = std::chrono::steady_clock;

struct ReceivedFrame {
    protocol::VideoFrameMetadata metadata;
    std::size_t payloadSize = 0;
    transport::FrameReceiveTiming timing;
    // The decoded picture; none when the decoder gave none yet, it failed, or pictures are not kept
    // (see Options::keepPictures).
    std::shared_ptr<const DecodedPicture> picture;
    // Why the frame could not be decoded; empty when it was.
    std::string decodeError;
    Clock::time_point decodedAt;

    bool isKeyframe() const { return metadata.flags.contains(protocol::VideoFrameFlags::keyframe); }
    bool isRefinement() const { return metadata.flags.contains(protocol::VideoFrameFlags::refinement); }
};

struct LostFrame {
    protocol::FrameNumber frameNumber;
    protocol::StreamID stream;
};

struct ReceivedEvent {
    Clock::time_point at;
    std::variant<transport::TransportState, protocol::SessionMessage, ReceivedFrame, LostFrame> value;
};

// Pairing did not end with the host's success.
class PairingFailedError : public std::runtime_error {
public:
    explicit PairingFailedError(std::string what) : std::runtime_error(std::move(what)) {}
};

class TestClient {
public:
    struct Options {
        std::string clientName = "測試 iPhone";
        std::string deviceModel = "iPhone15,2";
        std::string systemVersion = "17.5";
        std::string appVersion = "1.0";
        // Offered in this order of preference.
        std::vector<protocol::VideoCodec> codecs{protocol::VideoCodec::h264, protocol::VideoCodec::hevc};
        protocol::FeatureFlags features;
        std::uint32_t maxDecodePixels = 3840u * 2160u;
        std::uint16_t maxFrameRate = 60;
        protocol::PixelSize screen{2556, 1179};
        double scale = 3;
        std::uint16_t maxRefreshRate = 60;
        // Keep the decoded picture of every frame in the log; otherwise only latestPicture() holds one.
        bool keepPictures = true;
        // Decode every frame; otherwise only until a first picture is decoded. Frames are decoded on
        // the queue that records every event: on a loaded machine a client decoding a moving screen
        // falls behind, and the messages that follow the frames are recorded late.
        bool decodeEveryFrame = true;
        // Ask for a keyframe (reason unrecoverableLoss, or decoderError) when the transport reports a
        // frame lost or a frame cannot be decoded, as a phone does: a receiver that waited its loss
        // time for a frame gives it up, and only a keyframe repairs the picture.
        bool recoversFromLoss = true;
        // Called on the client's queue with every event before it is recorded; frames carry their
        // decoded picture even when pictures are not kept.
        std::function<void(const ReceivedEvent&)> onEvent;
        // Called on the client's queue with every video frame as it arrived, before it is decoded
        // (e.g. to keep the access units and decode them later, off the measured time).
        std::function<void(const protocol::EncodedVideoFrame&)> onEncodedFrame;
    };

    TestClient(security::StaticKeyPair identity, Options options);
    explicit TestClient(security::StaticKeyPair identity) : TestClient(std::move(identity), Options()) {}
    // Closes an open session (normal) and stops the client's queue.
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    const security::StaticKeyPair& identity() const { return identity_; }
    const Options& options() const { return options_; }

    // Connects without a host key (XX) and runs the pairing exchange with `code`. Returns the host's
    // record (its key and name) once the host's success result has arrived; the session then stays
    // open as an authenticated session, on which Hello may follow (as a phone does) or which the next
    // connect closes. Throws PairingFailedError, after closing the session, when the exchange fails,
    // the session closes or `timeout` passes first, and TransportConnectError when no session forms.
    security::PairedPeer pair(const protocol::HostEndpoint& host, const security::PairingCode& code,
                              std::chrono::milliseconds timeout);

    // Connects with IK to the host whose key is `hostKey`, closing the previous session (normal).
    // Throws TransportConnectError.
    void connect(const protocol::HostEndpoint& host, const protocol::StaticPublicKey& hostKey);

    // The Hello the options describe, and sending it.
    protocol::Hello hello() const;
    void sendHello();
    void send(const protocol::SessionMessage& message);
    void sendInput(const protocol::InputEvent& event);
    // Sends a ping with the next id and the current time; returns the id.
    std::uint32_t sendPing();
    void requestKeyframe(protocol::StreamID stream,
                         protocol::KeyframeReason reason = protocol::KeyframeReason::decoderError);
    // Sends Goodbye; the host answers by closing the session.
    void sendGoodbye(protocol::GoodbyeReason reason = protocol::GoodbyeReason::normal);
    // Closes the transport session from this side.
    void close(protocol::GoodbyeReason reason = protocol::GoodbyeReason::normal);

    // A copy of the log of the current session (each connection starts a new one), oldest first, and
    // its length.
    std::vector<ReceivedEvent> events() const;
    std::size_t eventCount() const;
    // Waits until `predicate` holds for the log (checked on every new event) or `timeout` passes.
    bool waitUntil(const std::function<bool(const std::vector<ReceivedEvent>&)>& predicate,
                   std::chrono::milliseconds timeout) const;
    // The most recent decoded picture.
    std::shared_ptr<const DecodedPicture> latestPicture() const;
    // The client's clock as carried in ClientTimestamp: microseconds of the steady clock.
    static protocol::ClientTimestamp now();

    struct Recorder;

private:
    void attach(std::shared_ptr<transport::TransportSession> session);
    std::shared_ptr<transport::TransportSession> session() const;

    security::StaticKeyPair identity_;
    Options options_;
    std::shared_ptr<Recorder> recorder_;
    std::atomic<std::uint32_t> nextPingID_{1};
};

// Filters of a log, for tests and the tool.
std::vector<ReceivedFrame> framesIn(const std::vector<ReceivedEvent>& events);
template <typename Message>
std::vector<Message> messagesIn(const std::vector<ReceivedEvent>& events) {
    std::vector<Message> found;
    for (const auto& event : events) {
        if (const auto* message = std::get_if<protocol::SessionMessage>(&event.value)) {
            if (const auto* typed = std::get_if<Message>(message)) {
                found.push_back(*typed);
            }
        }
    }
    return found;
}
// The configurations announced for one stream, oldest first.
std::vector<protocol::StreamConfiguration> configurationsIn(const std::vector<ReceivedEvent>& events,
                                                            std::uint8_t stream);
// The close reason, once the session has closed.
std::optional<transport::TransportCloseReason> closeReasonIn(const std::vector<ReceivedEvent>& events);

// "normal", "remote(normal)", "timeout", ... for printing.
std::string describe(const transport::TransportCloseReason& reason);

} // namespace druvel::testclient
