#pragma once

#include "discovery/KnownHostStore.h"

#include <mutex>
#include <vector>

namespace druvel::discovery {

// The known hosts in process memory, with the same rules as the stored list. The initial list is
// taken as given: not validated, not reordered.
class InMemoryKnownHostStore final : public KnownHostStore {
public:
    explicit InMemoryKnownHostStore(std::vector<KnownHost> hosts = {});

    std::vector<KnownHost> allHosts() const override;
    void upsert(const KnownHost& host) override;
    void remove(const protocol::DeviceFingerprint& fingerprint) override;

private:
    mutable std::mutex lock_;
    std::vector<KnownHost> hosts_;
};

} // namespace druvel::discovery
