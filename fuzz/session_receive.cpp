// Drives one responder session core through its receive path with packets that authenticate: the
// input is a list of operations, and every packet's plaintext comes from the input and is sealed here
// with the peer's key, so the fuzzer reaches the frame handlers (acknowledgements, reliable and
// datagram channels, video fragments, parity, NACKs, close) instead of stopping at the cipher.
//
// Operations, one byte each followed by their arguments:
//   0: a packet: one byte choosing the packet number (mostly the next one; else a repeat or an older
//      one), a 16-bit length and that many bytes of frames
//   1: time goes on by a 16-bit count of 100 µs steps, running every timer on the way
//   2: the owner sends a message on a channel chosen by one byte
//   3: a packet as in 0 arriving on a second path
//   4: a datagram that does not authenticate (a corrupted copy of the last sealed one)
//
// The core must never crash, leak or loop on its timer, and its counters must add up: every datagram
// handed to it while it is open is received, dropped as a repeat or refused by the cipher.

#include "fuzz/FuzzInput.h"
#include "tests/support/FakeDatagramPath.h"
#include "tests/transport/SessionCoreTestSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace druvel;
using namespace druvel::transport;
using druvel::fuzzing::Input;
using druvel::fuzzing::require;

namespace {


constexpr protocol::ChannelID channels[] = {
    protocol::ChannelID::control, protocol::ChannelID::input,  protocol::ChannelID::pointerMotion,
    protocol::ChannelID::video,   protocol::ChannelID::cursor, protocol::ChannelID::clipboard,
    protocol::ChannelID::telemetry,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input{data, size};
    test::CoreSetup setup;
    setup.role = SessionCore::Role::responder;
    test::CoreHarness harness(setup);
    harness.start();
    const auto secondPath = std::make_shared<testsupport::FakeDatagramPath>("path-b");

    std::uint64_t handed = 0; // datagrams given to the core while it was open
    std::uint64_t nextNumber = 0;
    Bytes lastSealed;
    int operations = 0;
    while (!input.atEnd() && operations++ < 256) {
        switch (input.byte() % 5) {
        case 0:
        case 3: {
            const bool second = data[input.position - 1] % 5 == 3;
            const std::uint8_t choice = input.byte();
            std::uint64_t number = nextNumber;
            if (choice >= 224 && nextNumber > 0) {
                number = nextNumber - 1 - std::min<std::uint64_t>(choice - 224, nextNumber - 1);
            } else {
                ++nextNumber;
            }
            const std::size_t length = std::min<std::size_t>(input.u16(), PacketCodec::maxFramesSize);
            const ByteView frames = input.take(length);
            lastSealed = testsupport::sealSessionPacket(frames, number, test::CoreHarness::localIndex,
                                                        *harness.peerSendCipher);
            if (!harness.core->isClosed()) {
                ++handed;
            }
            harness.deliver(lastSealed, number, second ? std::shared_ptr<DatagramPath>(secondPath) : harness.path);
            break;
        }
        case 1:
            harness.executor.advance(std::uint64_t{input.u16()} * 100);
            break;
        case 2: {
            const protocol::ChannelID channel = channels[input.byte() % std::size(channels)];
            const protocol::SessionMessage message = protocol::Goodbye{protocol::GoodbyeReason::normal, "fuzz"};
            harness.onQueue([&] { harness.core->send(harness.messageCodec->encode(message), channel); });
            break;
        }
        case 4:
            if (lastSealed.empty()) {
                break;
            }
            lastSealed[lastSealed.size() - 1 - input.byte() % lastSealed.size()] ^= 0x01;
            if (!harness.core->isClosed()) {
                ++handed;
            }
            // A fresh number, so the replay window lets it reach the cipher.
            harness.deliver(lastSealed, nextNumber++, harness.path);
            break;
        }
    }
    harness.executor.advance(1'000'000);

    const TransportDiagnostics& counters = harness.core->counters();
    require(counters.packetsReceived + counters.replayedPacketsDropped + counters.authenticationFailures == handed);
    return 0;
}
