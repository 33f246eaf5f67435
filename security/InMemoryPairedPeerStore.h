#pragma once

#include "security/PairedPeerStore.h"

#include <map>
#include <mutex>
#include <vector>

namespace druvel::security {

// The paired-device list in memory only, for tests and previews. Saving checks the peer as the
// keychain store does; remove never fails.
class InMemoryPairedPeerStore final : public PairedPeerStore {
public:
    // Each initial peer is put under its key in list order, a later one replacing an earlier one
    // with the same key. They are not checked.
    explicit InMemoryPairedPeerStore(std::vector<PairedPeer> initial = {});

    bool isAuthorized(ByteView publicKey) override;
    std::vector<PairedPeer> allPeers() override;
    std::optional<PairedPeer> peer(ByteView publicKey) override;
    void save(const PairedPeer& peer) override;
    void remove(ByteView publicKey) override;

private:
    std::mutex lock_;
    std::map<Bytes, PairedPeer, PublicKeyLess> peers_;
};

} // namespace druvel::security
