#pragma once

#include "discovery/AnnouncedHostAddressStore.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace druvel::discovery {

// The remembered announced addresses in process memory; every access under one lock.
class InMemoryAnnouncedHostAddressStore final : public AnnouncedHostAddressStore {
public:
    using Records = std::unordered_map<protocol::DeviceFingerprint, std::vector<protocol::HostAddress>>;

    explicit InMemoryAnnouncedHostAddressStore(Records records = {});

    std::vector<protocol::HostAddress> addresses(const protocol::DeviceFingerprint& fingerprint) const override;
    void save(const std::vector<protocol::HostAddress>& addresses,
              const protocol::DeviceFingerprint& fingerprint) override;
    void remove(const protocol::DeviceFingerprint& fingerprint) override;

private:
    mutable std::mutex lock_;
    Records records_;
};

} // namespace druvel::discovery
