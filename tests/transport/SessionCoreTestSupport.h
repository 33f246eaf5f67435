#pragma once

// One session core on a manual executor, with a fake path and a hand-driven peer: the test seals the
// peer's packets itself and opens what the core sent with the peer's key.

#include "platform/Bytes.h"
#include "protocol/BinaryMessageCodec.h"
#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "protocol/SessionMessage.h"
#include "tests/support/FakeDatagramPath.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/RecordingSessionEventSink.h"
#include "tests/support/SessionPackets.h"
#include "transport/PacketCodec.h"
#include "transport/PacketFrame.h"
#include "transport/SerialQueueTransportExecutor.h"
#include "transport/SessionCore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace druvel::transport::test {

struct CoreSetup {
    SessionCore::Role role = SessionCore::Role::responder;
    bool isPeerPaired = true;
    std::optional<std::uint64_t> initialRTTSample = 40'000;
    std::optional<Bytes> finalHandshakeMessage;
    TransportConfiguration configuration;
    std::shared_ptr<const protocol::PacketCipher> sendCipher; // default: a random key
};

struct CoreHarness {
    using Setup = CoreSetup;

    static constexpr std::uint32_t localIndex = 7;
    static constexpr std::uint32_t peerIndex = 9;

    explicit CoreHarness(Setup setup = {}) {
        queue = executor.makeQueue("druvel.transport.host");
        transportExecutor = std::make_shared<SerialQueueTransportExecutor>(queue, executor.clock());
        path = std::make_shared<testsupport::FakeDatagramPath>("path-a");
        path->setClock(executor.clock());
        sink = std::make_shared<testsupport::RecordingSessionEventSink>();
        sink->clock = executor.clock();
        peerReceiveCipher = setup.sendCipher ? setup.sendCipher : testsupport::makeRandomPacketCipher();
        peerSendCipher = testsupport::makeRandomPacketCipher();
        SessionCore::Parameters parameters;
        parameters.role = setup.role;
        parameters.localIndex = localIndex;
        parameters.peerIndex = peerIndex;
        parameters.result.sendCipher = peerReceiveCipher;
        parameters.result.receiveCipher = peerSendCipher;
        parameters.path = path;
        parameters.isPeerPaired = setup.isPeerPaired;
        parameters.initialRTTSample = setup.initialRTTSample;
        parameters.finalHandshakeMessage = setup.finalHandshakeMessage;
        parameters.configuration = setup.configuration;
        parameters.messageCodec = messageCodec;
        parameters.metadataCodec = std::make_shared<protocol::BinaryVideoFrameMetadataCodec>();
        queue->runSync([&] {
            core = std::make_shared<SessionCore>(std::move(parameters), transportExecutor);
            core->setSink(sink);
        });
    }

    void onQueue(const std::function<void()>& work) { queue->runSync(work); }
    void start() { onQueue([this] { core->start(); }); }
    std::uint64_t now() const { return executor.now(); }

    // Sends an encoded message as the owner does.
    void send(const protocol::SessionMessage& message) {
        onQueue([&] { core->send(messageCodec->encode(message), protocol::channel(message)); });
    }

    // The peer's next packet, holding these frames, arriving on `on` (the harness path by default).
    void peerSends(const std::vector<PacketFrame>& frames, std::shared_ptr<DatagramPath> on = nullptr,
                   std::optional<std::uint64_t> packetNumber = std::nullopt) {
        Bytes plaintext;
        for (const PacketFrame& frame : frames) {
            PacketCodec::encodeFrame(frame, plaintext);
        }
        peerSendsRaw(plaintext, std::move(on), packetNumber);
    }
    void peerSendsRaw(const Bytes& plaintext, std::shared_ptr<DatagramPath> on = nullptr,
                      std::optional<std::uint64_t> packetNumber = std::nullopt) {
        const std::uint64_t number = packetNumber ? *packetNumber : peerNextPacketNumber++;
        const Bytes datagram = testsupport::sealSessionPacket(plaintext, number, localIndex, *peerSendCipher);
        deliver(datagram, number, on ? on : path);
    }
    void deliver(const Bytes& datagram, std::uint64_t packetNumber, const std::shared_ptr<DatagramPath>& on) {
        onQueue([&] { core->receive(datagram, packetNumber, on); });
    }

    // Everything the core has sent on a path, opened with the peer's key.
    std::vector<testsupport::OpenedPacket> opened(const testsupport::FakeDatagramPath& on) const {
        std::vector<testsupport::OpenedPacket> packets;
        for (const auto& sent : on.sent) {
            if (auto packet = testsupport::openSessionPacket(sent.datagram, *peerReceiveCipher)) {
                packets.push_back(std::move(*packet));
            }
        }
        return packets;
    }
    std::vector<testsupport::OpenedPacket> opened() const { return opened(*path); }

    // The frame order of every packet sent since `from` (an index into the path's log).
    std::vector<std::string> ordersSince(std::size_t from) const {
        std::vector<std::string> orders;
        for (std::size_t i = from; i < path->sent.size(); ++i) {
            if (auto packet = testsupport::openSessionPacket(path->sent[i].datagram, *peerReceiveCipher)) {
                orders.push_back(testsupport::frameOrder(packet->frames));
            }
        }
        return orders;
    }

    // An acknowledgement of every packet the core has sent so far.
    AckFrame ackAll() const {
        const std::uint64_t largest = core->nextPacketNumber() - 1;
        return AckFrame{largest, 0, {PacketNumberRange{0, largest}}};
    }

    testsupport::ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> queue;
    std::shared_ptr<SerialQueueTransportExecutor> transportExecutor;
    std::shared_ptr<testsupport::FakeDatagramPath> path;
    std::shared_ptr<testsupport::RecordingSessionEventSink> sink;
    std::shared_ptr<const protocol::PacketCipher> peerReceiveCipher; // opens what the core sends
    std::shared_ptr<const protocol::PacketCipher> peerSendCipher; // seals what the peer sends
    std::shared_ptr<protocol::BinaryMessageCodec> messageCodec = std::make_shared<protocol::BinaryMessageCodec>();
    std::shared_ptr<SessionCore> core;
    std::uint64_t peerNextPacketNumber = 0;
};

} // namespace druvel::transport::test
