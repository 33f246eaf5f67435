#pragma once

#include "security/HandshakeState.h"
#include "security/NoisePatternLayout.h"
#include "security/NoisePrimitives.h"
#include "security/StaticKeyPair.h"

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace druvel::security {

// The Noise IK or XX handshake over 25519, ChaChaPoly and SHA256, one state per attempt.
//
// Each write or read works on a copy of the transcript and stores it only when the whole message
// succeeded, so a failure changes nothing. Ephemeral keys, the chaining key and the handshake's
// cipher key are wiped when the transcript is replaced or the state is dropped; split replaces the
// transcript with a fresh one that keeps only the peer's static key and the message count.
class NoiseHandshakeState final : public HandshakeState {
public:
    enum class Phase { inProgress, complete, finalized, failed };

    // The working transcript.
    struct Progress {
        NoiseSymmetricState symmetric;
        std::optional<SecretKey> e;
        std::optional<Bytes> rs;
        std::optional<Bytes> re;
        // Index of the next message to be written or read.
        std::size_t messageIndex = 0;
    };

    // A noise message is at most this long.
    static constexpr std::size_t maxMessageLength = 65535;

    // Ephemeral keys are drawn fresh from the system's random source. Throws NoiseError:
    // missingRemoteStaticKey (IK initiator without a remote key), invalidRemoteStaticKey (IK initiator
    // with a key that is not a 32-byte X25519 key), unexpectedRemoteStaticKey (XX with a remote key).
    NoiseHandshakeState(protocol::HandshakePattern pattern, bool isInitiator, ByteView prologue,
                        StaticKeyPair localStaticKey, std::optional<Bytes> remoteStaticKey);

    // For reproducing published test vectors only: uses the given ephemeral private keys, first to
    // last, instead of fresh random ones. Production code never calls this; the factory and the
    // public constructor cannot preset ephemerals.
    static std::unique_ptr<NoiseHandshakeState>
    makeWithPresetEphemerals(protocol::HandshakePattern pattern, bool isInitiator, ByteView prologue,
                             StaticKeyPair localStaticKey, std::optional<Bytes> remoteStaticKey,
                             std::vector<SecretKey> presetEphemerals);

    protocol::HandshakePattern pattern() const override { return pattern_; }
    bool isMyTurn() const override;
    bool isComplete() const override;
    std::optional<Bytes> remoteStaticKey() const override { return progress_.rs; }

    Bytes writeMessage(ByteView payload) override;
    Bytes readMessage(ByteView message) override;
    protocol::HandshakeResult split() override;

    bool isInitiator() const noexcept { return isInitiator_; }
    const NoisePatternLayout& layout() const noexcept { return *layout_; }
    Phase phase() const noexcept { return phase_; }
    std::size_t messageIndex() const noexcept { return progress_.messageIndex; }
    // The current handshake hash h (32 bytes).
    Bytes handshakeHash() const;

    // "NoiseHandshakeState(<protocol name>, initiator|responder, message <index>)". No key material.
    std::string description() const;

private:
    NoiseHandshakeState(protocol::HandshakePattern pattern, bool isInitiator, ByteView prologue,
                        StaticKeyPair localStaticKey, std::optional<Bytes> remoteStaticKey,
                        std::vector<SecretKey> presetEphemerals);

    void checkCanExchangeMessage() const;
    void mixDH(Progress& work, NoiseToken token) const;
    void finishMessage(Progress&& work);

    protocol::HandshakePattern pattern_;
    bool isInitiator_;
    const NoisePatternLayout* layout_;
    StaticKeyPair s_;
    Progress progress_;
    Phase phase_ = Phase::inProgress;
    std::vector<SecretKey> presetEphemerals_;
    // How many preset ephemerals have been used (committed with the transcript).
    std::size_t presetEphemeralsUsed_ = 0;
};

std::ostream& operator<<(std::ostream& out, const NoiseHandshakeState& state);

} // namespace druvel::security
