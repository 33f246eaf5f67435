#include "tests/support/SimulatedNetwork.h"

#include "protocol/BinaryMessageCodec.h"
#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "tests/support/SessionPackets.h"
#include "transport/PacketCodec.h"
#include "transport/SerialQueueTransportExecutor.h"

#include <utility>

namespace druvel::testsupport {

using transport::SessionCore;

namespace {

constexpr std::uint32_t initiatorIndex = 0x1111;
constexpr std::uint32_t responderIndex = 0x2222;

} // namespace

SimulatedNetwork::SimulatedNetwork(Options options)
    : toResponder(options.toResponder, options.seed), toInitiator(options.toInitiator, options.seed ^ 0x9E3779B97F4A7C15ULL) {
    const auto toResponderCipher = makeRandomPacketCipher();
    const auto toInitiatorCipher = makeRandomPacketCipher();
    const auto messageCodec = std::make_shared<protocol::BinaryMessageCodec>();
    const auto metadataCodec = std::make_shared<protocol::BinaryVideoFrameMetadataCodec>();

    const auto makeSide = [&](Side& side, const char* label, const char* description, SessionCore::Role role,
                              std::shared_ptr<const protocol::PacketCipher> send,
                              std::shared_ptr<const protocol::PacketCipher> receive, std::uint32_t localIndex,
                              std::uint32_t peerIndex, bool peerPaired, std::optional<Bytes> finalHandshake) {
        side.queue = executor.makeQueue(label);
        side.executor = std::make_shared<transport::SerialQueueTransportExecutor>(side.queue, executor.clock());
        side.path = std::make_shared<FakeDatagramPath>(description);
        side.path->setClock(executor.clock());
        side.sink = std::make_shared<RecordingSessionEventSink>();
        side.sink->clock = executor.clock();
        side.peerReceiveCipher = send;
        SessionCore::Parameters parameters;
        parameters.role = role;
        parameters.localIndex = localIndex;
        parameters.peerIndex = peerIndex;
        parameters.result.sendCipher = std::move(send);
        parameters.result.receiveCipher = std::move(receive);
        parameters.result.handshakeHash = Bytes(32, 0x11);
        parameters.path = side.path;
        parameters.isPeerPaired = peerPaired;
        parameters.initialRTTSample = options.initialRTTSample;
        parameters.finalHandshakeMessage = std::move(finalHandshake);
        parameters.configuration = options.configuration;
        parameters.messageCodec = messageCodec;
        parameters.metadataCodec = metadataCodec;
        // Built on its own queue, as the engines do.
        side.queue->runSync([&] {
            side.core = std::make_shared<SessionCore>(std::move(parameters), side.executor);
            side.core->setSink(side.sink);
        });
    };

    makeSide(initiator, "druvel.transport.client", "initiator->responder", SessionCore::Role::initiator,
             toResponderCipher, toInitiatorCipher, initiatorIndex, responderIndex, true,
             std::move(options.finalHandshakeMessage));
    makeSide(responder, "druvel.transport.host", "responder->initiator", SessionCore::Role::responder,
             toInitiatorCipher, toResponderCipher, responderIndex, initiatorIndex, options.peerPaired, std::nullopt);

    initiator.path->setForward([this](const Bytes& datagram) {
        toResponder.send(datagram, executor.now());
        scheduleDelivery(toResponder, responder);
    });
    responder.path->setForward([this](const Bytes& datagram) {
        toInitiator.send(datagram, executor.now());
        scheduleDelivery(toInitiator, initiator);
    });
}

SimulatedNetwork::~SimulatedNetwork() {
    // Break the path -> network references before anything else goes.
    initiator.path->setForward({});
    responder.path->setForward({});
}

void SimulatedNetwork::start() {
    onQueue(responder, [this] { responder.core->start(); });
    onQueue(initiator, [this] { initiator.core->start(); });
}

void SimulatedNetwork::onQueue(Side& side, std::function<void()> work) { side.queue->runSync(std::move(work)); }

void SimulatedNetwork::scheduleDelivery(transport::LossyLink& link, Side& to) {
    const auto arrival = link.nextArrivalTime();
    if (!arrival) {
        return;
    }
    if (!scheduled_[&link].insert(*arrival).second) {
        return;
    }
    const std::uint64_t now = executor.now();
    const std::uint64_t delay = *arrival > now ? *arrival - now : 0;
    to.queue->postAfter(std::chrono::microseconds(static_cast<std::int64_t>(delay)), [this, &link, &to, at = *arrival] {
        scheduled_[&link].erase(at);
        carry(link, to);
    });
}

void SimulatedNetwork::carry(transport::LossyLink& link, Side& to) {
    for (transport::LossyLink::Delivery& delivery : link.deliverDue(executor.now())) {
        const auto header = transport::PacketCodec::parseDataHeader(delivery.datagram);
        if (!header) {
            to.handshakeDatagramsReceived += 1;
            continue;
        }
        to.core->receive(delivery.datagram, header->packetNumber, to.path);
    }
    scheduleDelivery(link, to);
}

} // namespace druvel::testsupport
