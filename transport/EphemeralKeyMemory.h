#pragma once

#include "platform/Bytes.h"
#include "security/Crypto.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace druvel::transport {

// The ephemeral keys of the IK first messages the host has answered for a paired key. A phone draws
// a fresh ephemeral key for every handshake, so a first message that brings back a key remembered
// here is a recording played back, not a new handshake: the host answers it from the reply cache
// while its reply is there (a retransmission), and otherwise does no key agreement for it and holds
// nothing.
//
// Keys are kept as 64-bit SipHash fingerprints under a key drawn when the memory is made, so that no
// sender can aim collisions at it, in the order they were answered; at `capacity` the oldest is
// forgotten. Only answers to paired keys are remembered: nobody but a phone can make them, so a flood
// cannot push a phone's keys out, and 65,536 of them (years of a phone's reconnects) take about
// 3 MB. The memory lasts while the host runs: the composition root makes one and hands it to every
// listener, whose engines share it, so a restart of the listener does not make every recording of a
// paired phone new again. It is used on the transport queue only.
class EphemeralKeyMemory {
public:
    static constexpr std::size_t defaultCapacity = 65'536;
    // The ephemeral key is the first 32 bytes of every first message's Noise message.
    static constexpr std::size_t keyLength = 32;

    explicit EphemeralKeyMemory(std::size_t capacity = defaultCapacity);

    // Whether the ephemeral key that opens `noiseMessage` was remembered; false for a message too
    // short to hold one.
    bool contains(ByteView noiseMessage) const;
    void remember(ByteView noiseMessage);

    std::size_t size() const { return known_.size(); }
    std::size_t capacity() const { return order_.size(); }

private:
    std::uint64_t fingerprint(ByteView noiseMessage) const;

    std::array<std::uint8_t, security::crypto::shortHashKeyLength> key_{};
    std::vector<std::uint64_t> order_; // a ring, oldest at next_ once full
    std::size_t next_ = 0;
    std::unordered_set<std::uint64_t> known_;
};

} // namespace druvel::transport
