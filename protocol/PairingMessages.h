#pragma once

#include "platform/Bytes.h"
#include "protocol/MessageHash.h"
#include "protocol/PairingOutcome.h"

#include <cstdint>
#include <optional>
#include <string>

namespace druvel::protocol {

class WireWriter;
class WireReader;

// The messages of the pairing exchange. What they mean, and which commitment and nonce lengths are
// acceptable, is the pairing state machines' business; here they are only carried.

// The client asks to pair (type 0x0501).
struct PairingBegin {
    std::string clientName;
    std::string deviceModel;

    void encode(WireWriter& writer) const;
    static PairingBegin decode(WireReader& reader);

    bool operator==(const PairingBegin&) const = default;
};

// One round's commitment (type 0x0502).
struct PairingCommit {
    std::uint8_t round = 0;
    Bytes commitment;

    void encode(WireWriter& writer) const;
    static PairingCommit decode(WireReader& reader);

    bool operator==(const PairingCommit&) const = default;
};

// The nonce that opens one round's commitment (type 0x0503).
struct PairingReveal {
    std::uint8_t round = 0;
    Bytes nonce;

    void encode(WireWriter& writer) const;
    static PairingReveal decode(WireReader& reader);

    bool operator==(const PairingReveal&) const = default;
};

// How pairing ended (type 0x0504).
struct PairingResult {
    PairingOutcome outcome = PairingOutcome::success;
    // The host's name, when given.
    std::optional<std::string> hostName;

    void encode(WireWriter& writer) const;
    static PairingResult decode(WireReader& reader);

    bool operator==(const PairingResult&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::PairingBegin> {
    std::size_t operator()(const druvel::protocol::PairingBegin& m) const noexcept {
        return druvel::protocol::FieldHasher{}.add(m.clientName).add(m.deviceModel).value();
    }
};

template <>
struct std::hash<druvel::protocol::PairingCommit> {
    std::size_t operator()(const druvel::protocol::PairingCommit& m) const noexcept {
        return druvel::protocol::FieldHasher{}.add(m.round).add(m.commitment).value();
    }
};

template <>
struct std::hash<druvel::protocol::PairingReveal> {
    std::size_t operator()(const druvel::protocol::PairingReveal& m) const noexcept {
        return druvel::protocol::FieldHasher{}.add(m.round).add(m.nonce).value();
    }
};

template <>
struct std::hash<druvel::protocol::PairingResult> {
    std::size_t operator()(const druvel::protocol::PairingResult& m) const noexcept {
        return druvel::protocol::FieldHasher{}.add(m.outcome).add(m.hostName).value();
    }
};
