// Sends 10,000 data packets from one session core to another through the simulated network (no loss,
// virtual time) and checks that every message arrived once and in order. scripts/count-instructions
// runs it under callgrind and compares the instruction count with a recorded bound: a gross
// regression of the packet path fails without any timing noise.

#include "protocol/BinaryMessageCodec.h"
#include "protocol/InputMessages.h"
#include "tests/support/SimulatedNetwork.h"

#include <cstdint>
#include <cstdio>
#include <variant>

using namespace druvel;

int main() {
    constexpr std::uint64_t packets = 10'000;
    testsupport::SimulatedNetwork::Options options;
    options.toResponder.delay = 1'000;
    options.toInitiator.delay = 1'000;
    testsupport::SimulatedNetwork network(options);
    network.start();

    protocol::BinaryMessageCodec codec;
    auto& initiator = network.initiator;
    std::uint32_t sent = 0;
    // One small reliable message per 100 µs: each leaves in a packet of its own.
    while (initiator.core->counters().packetsSent < packets) {
        protocol::KeyEvent key;
        key.sequence.rawValue = sent++;
        const protocol::SessionMessage message = protocol::InputEvent{key};
        network.onQueue(initiator, [&] { initiator.core->send(codec.encode(message), protocol::channel(message)); });
        network.run(100);
    }
    network.run(1'000'000);

    std::uint32_t expected = 0;
    for (const auto& message : network.responder.sink->messages) {
        const auto* input = std::get_if<protocol::InputEvent>(&message);
        const auto* key = input ? std::get_if<protocol::KeyEvent>(input) : nullptr;
        if (!key || key->sequence.rawValue != expected) {
            std::fprintf(stderr, "session_packets: message %u missing or out of order\n", expected);
            return 1;
        }
        ++expected;
    }
    if (expected != sent) {
        std::fprintf(stderr, "session_packets: %u of %u messages arrived\n", expected, sent);
        return 1;
    }
    std::printf("session_packets: %u messages in %llu packets sent, %llu received by the responder\n", sent,
                static_cast<unsigned long long>(initiator.core->counters().packetsSent),
                static_cast<unsigned long long>(network.responder.core->counters().packetsReceived));
    return 0;
}
