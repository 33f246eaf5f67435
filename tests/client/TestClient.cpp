#include "tests/client/TestClient.h"

#include "platform/AsioSerialQueue.h"
#include "platform/Date.h"
#include "protocol/BinaryMessageCodec.h"
#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "security/NoiseHandshakeFactory.h"
#include "security/PairingClientStateMachine.h"
#include "security/PairingContext.h"
#include "security/SystemSecureRandomSource.h"
#include "transport/TransportSession.h"
#include "transport/TransportSessionDelegate.h"
#include "transport/UDPTransportConnector.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace druvel::testclient {

using protocol::SessionMessage;

// The session's delegate: records every event, drives a pairing exchange when one runs, and decodes
// frames with one decoder per stream, made for the codec its stream configuration names.
struct TestClient::Recorder final : transport::TransportSessionDelegate {
    explicit Recorder(const Options& options)
        : keepPictures(options.keepPictures), decodeEveryFrame(options.decodeEveryFrame),
          recoversFromLoss(options.recoversFromLoss), onEvent(options.onEvent), onEncodedFrame(options.onEncodedFrame) {}

    struct PairingRun {
        std::unique_ptr<security::PairingClientStateMachine> machine;
        std::optional<security::PairedPeer> peer;
        std::optional<std::string> failure;
    };

    void didChangeState(const std::shared_ptr<transport::TransportSession>&,
                        const transport::TransportState& state) override {
        record(ReceivedEvent{Clock::now(), state});
    }

    void didReceiveMessage(const std::shared_ptr<transport::TransportSession>& session,
                           const SessionMessage& message) override {
        if (const auto* configuration = std::get_if<protocol::StreamConfiguration>(&message)) {
            configurations[configuration->streamID.rawValue] = *configuration;
        }
        if (pairing && pairing->machine && !pairing->peer && !pairing->failure) {
            drivePairing(*session, message);
        }
        record(ReceivedEvent{Clock::now(), message});
    }

    void didReceiveVideoFrame(const std::shared_ptr<transport::TransportSession>& session,
                              const protocol::EncodedVideoFrame& frame,
                              const transport::FrameReceiveTiming& timing) override {
        const auto arrived = Clock::now();
        if (onEncodedFrame) {
            onEncodedFrame(frame);
        }
        ReceivedFrame received;
        received.metadata = frame.metadata;
        received.payloadSize = frame.payload.size();
        received.timing = timing;
        const auto configuration = configurations.find(frame.metadata.streamID.rawValue);
        if (!decodeEveryFrame && decodedOne) {
            // Recorded undecoded: see Options::decodeEveryFrame.
        } else if (configuration == configurations.end()) {
            received.decodeError = "no stream configuration for this stream";
        } else {
            auto& decoder = decoders[frame.metadata.streamID.rawValue];
            try {
                if (!decoder || decoder->codec() != configuration->second.codec) {
                    decoder = std::make_unique<VideoDecoder>(configuration->second.codec);
                }
                if (auto picture = decoder->decode(frame)) {
                    auto shared = std::make_shared<const DecodedPicture>(std::move(*picture));
                    {
                        std::lock_guard guard(lock);
                        latest = shared;
                    }
                    received.picture = std::move(shared);
                    decodedOne = true;
                }
                recovery[frame.metadata.streamID.rawValue].lastDecoded = frame.metadata.frameNumber;
            } catch (const VideoDecodeError& error) {
                received.decodeError = error.what();
                // A new decoder waits for the next keyframe, which it asks for.
                decoder.reset();
                askForKeyframe(*session, frame.metadata.streamID, protocol::KeyframeReason::decoderError);
            }
        }
        received.decodedAt = Clock::now();
        record(ReceivedEvent{arrived, std::move(received)});
    }

    void didLoseVideoFrame(const std::shared_ptr<transport::TransportSession>& session, protocol::FrameNumber frameNumber,
                           protocol::StreamID stream) override {
        record(ReceivedEvent{Clock::now(), LostFrame{frameNumber, stream}});
        askForKeyframe(*session, stream, protocol::KeyframeReason::unrecoverableLoss);
    }

    // What a phone does when its picture can no longer be trusted: it asks the host for a keyframe,
    // naming the last frame it decoded. The frames of one gap are reported lost together and those
    // after it fail to decode, so requests of one stream are spaced: the host coalesces requests that
    // close together anyway, and a later loss asks again.
    void askForKeyframe(transport::TransportSession& session, protocol::StreamID stream, protocol::KeyframeReason reason) {
        if (!recoversFromLoss) {
            return;
        }
        auto& state = recovery[stream.rawValue];
        const auto now = Clock::now();
        if (state.lastRequest && now - *state.lastRequest < keyframeRequestSpacing) {
            return;
        }
        state.lastRequest = now;
        protocol::KeyframeRequest request;
        request.streamID = stream;
        request.reason = reason;
        request.lastDecodedFrame = state.lastDecoded;
        session.send(SessionMessage{request});
    }

    void didUpdateStats(const std::shared_ptr<transport::TransportSession>&, const transport::TransportStats&) override {}

    void drivePairing(transport::TransportSession& session, const SessionMessage& message) {
        security::PairingStep step;
        try {
            step = pairing->machine->handle(message);
        } catch (const std::exception& error) {
            finishPairing(std::nullopt, std::string("pairing machine: ") + error.what());
            return;
        }
        if (const auto* send = std::get_if<security::PairingStep::Send>(&step.value)) {
            for (const auto& reply : send->messages) {
                session.send(reply);
            }
        } else if (const auto* completed = std::get_if<security::PairingStep::Completed>(&step.value)) {
            for (const auto& reply : completed->finalMessages) {
                session.send(reply);
            }
            finishPairing(completed->peer, std::nullopt);
        } else if (const auto* failed = std::get_if<security::PairingStep::Failed>(&step.value)) {
            for (const auto& reply : failed->finalMessages) {
                session.send(reply);
            }
            finishPairing(std::nullopt, "pairing failed: " + std::string(protocol::caseName(failed->outcome)));
        }
    }

    void finishPairing(std::optional<security::PairedPeer> peer, std::optional<std::string> failure) {
        std::lock_guard guard(lock);
        pairing->peer = std::move(peer);
        pairing->failure = std::move(failure);
        changed.notify_all();
    }

    void record(ReceivedEvent event) {
        if (onEvent) {
            onEvent(event);
        }
        if (auto* frame = std::get_if<ReceivedFrame>(&event.value); frame != nullptr && !keepPictures) {
            frame->picture.reset();
        }
        {
            std::lock_guard guard(lock);
            log.push_back(std::move(event));
        }
        changed.notify_all();
    }

    struct Recovery {
        std::optional<protocol::FrameNumber> lastDecoded;
        std::optional<Clock::time_point> lastRequest;
    };
    static constexpr auto keyframeRequestSpacing = std::chrono::milliseconds(100);

    const bool keepPictures;
    const bool decodeEveryFrame;
    const bool recoversFromLoss;
    const std::function<void(const ReceivedEvent&)> onEvent;
    const std::function<void(const protocol::EncodedVideoFrame&)> onEncodedFrame;
    std::shared_ptr<platform::AsioSerialQueue> queue = std::make_shared<platform::AsioSerialQueue>("druvel.testclient");

    // Confined to the queue.
    std::map<std::uint8_t, protocol::StreamConfiguration> configurations;
    std::map<std::uint8_t, std::unique_ptr<VideoDecoder>> decoders;
    std::map<std::uint8_t, Recovery> recovery; // by stream
    bool decodedOne = false; // a picture was decoded in this client's life
    std::unique_ptr<PairingRun> pairing;

    // Under the lock.
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<ReceivedEvent> log;
    std::shared_ptr<const DecodedPicture> latest;
    std::shared_ptr<transport::TransportSession> session;
};

namespace {

std::shared_ptr<transport::UDPTransportConnector> makeConnector(const security::StaticKeyPair& identity) {
    return std::make_shared<transport::UDPTransportConnector>(
        std::make_shared<security::NoiseHandshakeFactory>(identity), std::make_shared<protocol::BinaryMessageCodec>(),
        std::make_shared<protocol::BinaryVideoFrameMetadataCodec>(), transport::TransportConfiguration{},
        transport::NetworkServiceClass::interactiveVideo);
}

bool isClosed(const std::vector<ReceivedEvent>& events) { return closeReasonIn(events).has_value(); }

} // namespace

TestClient::TestClient(security::StaticKeyPair identity, Options options)
    : identity_(std::move(identity)), options_(std::move(options)), recorder_(std::make_shared<Recorder>(options_)) {}

TestClient::~TestClient() {
    if (auto current = session()) {
        current->close(protocol::GoodbyeReason::normal);
        current->setDelegate(nullptr, nullptr);
    }
    // Runs what the queue still holds, then the queue's thread ends with the recorder.
    recorder_->queue->runSync([] {});
    std::lock_guard guard(recorder_->lock);
    recorder_->session.reset();
}

std::shared_ptr<transport::TransportSession> TestClient::session() const {
    std::lock_guard guard(recorder_->lock);
    return recorder_->session;
}

void TestClient::attach(std::shared_ptr<transport::TransportSession> session) {
    if (auto previous = this->session()) {
        previous->close(protocol::GoodbyeReason::normal);
        previous->setDelegate(nullptr, nullptr);
    }
    // The new session starts with an empty log and fresh decoders. Events of the previous session
    // already posted to the queue are recorded before the log is cleared.
    recorder_->queue->runSync([this] {
        recorder_->configurations.clear();
        recorder_->decoders.clear();
        recorder_->recovery.clear();
        std::lock_guard guard(recorder_->lock);
        recorder_->log.clear();
    });
    {
        std::lock_guard guard(recorder_->lock);
        recorder_->session = session;
    }
    session->setDelegate(recorder_, recorder_->queue);
}

security::PairedPeer TestClient::pair(const protocol::HostEndpoint& host, const security::PairingCode& code,
                                      std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    auto session = makeConnector(identity_)->connectSession({host}, std::nullopt);
    if (!session->remoteStaticKey() || !session->handshakeHash()) {
        session->close(protocol::GoodbyeReason::protocolError);
        throw PairingFailedError("the session has no host key or handshake hash");
    }
    security::PairingContext context{code, *session->handshakeHash(), protocol::StaticPublicKey{identity_.publicKey()},
                                     *session->remoteStaticKey()};
    auto run = std::make_unique<Recorder::PairingRun>();
    run->machine = std::make_unique<security::PairingClientStateMachine>(
        std::move(context), options_.clientName, options_.deviceModel,
        std::make_shared<security::SystemSecureRandomSource>(), [] { return platform::Date::now(); });
    recorder_->queue->runSync([&] { recorder_->pairing = std::move(run); });
    attach(session);

    std::optional<std::string> beginFailure;
    recorder_->queue->runSync([&] {
        try {
            const auto step = recorder_->pairing->machine->begin();
            for (const auto& message : std::get<security::PairingStep::Send>(step.value).messages) {
                session->send(message);
            }
        } catch (const std::exception& error) {
            beginFailure = error.what();
        }
    });
    if (beginFailure) {
        close(protocol::GoodbyeReason::pairingFailed);
        throw PairingFailedError("pairing could not begin: " + *beginFailure);
    }

    std::optional<security::PairedPeer> peer;
    std::optional<std::string> failure;
    {
        std::unique_lock guard(recorder_->lock);
        recorder_->changed.wait_until(guard, deadline, [&] {
            return recorder_->pairing->peer || recorder_->pairing->failure || isClosed(recorder_->log);
        });
        peer = recorder_->pairing->peer;
        failure = recorder_->pairing->failure;
        if (!peer && !failure) {
            failure = isClosed(recorder_->log) ? "the session closed during pairing: " + describe(*closeReasonIn(recorder_->log))
                                               : "pairing did not finish in time";
        }
    }
    recorder_->queue->runSync([&] { recorder_->pairing.reset(); });
    if (!peer) {
        close(protocol::GoodbyeReason::pairingFailed);
        throw PairingFailedError(*failure);
    }
    if (peer->publicKey != *session->remoteStaticKey()) {
        close(protocol::GoodbyeReason::protocolError);
        throw PairingFailedError("the paired key is not the session's host key");
    }
    return *peer;
}

void TestClient::connect(const protocol::HostEndpoint& host, const protocol::StaticPublicKey& hostKey) {
    attach(makeConnector(identity_)->connectSession({host}, hostKey));
}

protocol::Hello TestClient::hello() const {
    protocol::Hello hello;
    hello.protocolVersion = protocol::ProtocolVersion::current();
    hello.clientName = options_.clientName;
    hello.deviceModel = options_.deviceModel;
    hello.systemVersion = options_.systemVersion;
    hello.appVersion = options_.appVersion;
    hello.capabilities.codecs = options_.codecs;
    hello.capabilities.chromaFormats = {protocol::ChromaFormat::yuv420};
    hello.capabilities.maxDecodePixels = options_.maxDecodePixels;
    hello.capabilities.maxFrameRate = options_.maxFrameRate;
    hello.capabilities.features = options_.features;
    hello.screen.nativePixelSize = options_.screen;
    hello.screen.scale = options_.scale;
    hello.screen.maxRefreshRate = options_.maxRefreshRate;
    return hello;
}

void TestClient::sendHello() { send(SessionMessage{hello()}); }

void TestClient::send(const SessionMessage& message) {
    auto current = session();
    if (!current) {
        throw std::logic_error("the test client has no session");
    }
    current->send(message);
}

void TestClient::sendInput(const protocol::InputEvent& event) { send(SessionMessage{event}); }

std::uint32_t TestClient::sendPing() {
    const std::uint32_t id = nextPingID_++;
    send(SessionMessage{protocol::Ping{id, now()}});
    return id;
}

void TestClient::requestKeyframe(protocol::StreamID stream, protocol::KeyframeReason reason) {
    protocol::KeyframeRequest request;
    request.streamID = stream;
    request.reason = reason;
    send(SessionMessage{request});
}

void TestClient::sendGoodbye(protocol::GoodbyeReason reason) { send(SessionMessage{protocol::Goodbye{reason, std::nullopt}}); }

void TestClient::close(protocol::GoodbyeReason reason) {
    if (auto current = session()) {
        current->close(reason);
    }
}

std::vector<ReceivedEvent> TestClient::events() const {
    std::lock_guard guard(recorder_->lock);
    return recorder_->log;
}

std::size_t TestClient::eventCount() const {
    std::lock_guard guard(recorder_->lock);
    return recorder_->log.size();
}

bool TestClient::waitUntil(const std::function<bool(const std::vector<ReceivedEvent>&)>& predicate,
                           std::chrono::milliseconds timeout) const {
    std::unique_lock guard(recorder_->lock);
    return recorder_->changed.wait_for(guard, timeout, [&] { return predicate(recorder_->log); });
}

std::shared_ptr<const DecodedPicture> TestClient::latestPicture() const {
    std::lock_guard guard(recorder_->lock);
    return recorder_->latest;
}

protocol::ClientTimestamp TestClient::now() {
    return protocol::ClientTimestamp{static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count())};
}

std::vector<ReceivedFrame> framesIn(const std::vector<ReceivedEvent>& events) {
    std::vector<ReceivedFrame> frames;
    for (const auto& event : events) {
        if (const auto* frame = std::get_if<ReceivedFrame>(&event.value)) {
            frames.push_back(*frame);
        }
    }
    return frames;
}

std::vector<protocol::StreamConfiguration> configurationsIn(const std::vector<ReceivedEvent>& events,
                                                            std::uint8_t stream) {
    auto all = messagesIn<protocol::StreamConfiguration>(events);
    std::erase_if(all, [&](const auto& c) { return c.streamID.rawValue != stream; });
    return all;
}

std::optional<transport::TransportCloseReason> closeReasonIn(const std::vector<ReceivedEvent>& events) {
    for (const auto& event : events) {
        if (const auto* state = std::get_if<transport::TransportState>(&event.value)) {
            if (const auto* closed = std::get_if<transport::TransportState::Closed>(&state->value)) {
                return closed->reason;
            }
        }
    }
    return std::nullopt;
}

std::string describe(const transport::TransportCloseReason& reason) {
    using R = transport::TransportCloseReason;
    return std::visit(
        [](const auto& value) -> std::string {
            using C = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<C, R::Local>) {
                return "local(" + std::string(protocol::caseName(value.reason)) + ")";
            } else if constexpr (std::is_same_v<C, R::Remote>) {
                return "remote(" + std::string(protocol::caseName(value.reason)) + ")";
            } else if constexpr (std::is_same_v<C, R::Timeout>) {
                return "timeout";
            } else if constexpr (std::is_same_v<C, R::HandshakeFailed>) {
                return "handshakeFailed(" + value.text + ")";
            } else {
                return "networkError(" + value.text + ")";
            }
        },
        reason.value);
}

} // namespace druvel::testclient
