#include "discovery/InMemoryAnnouncedHostAddressStore.h"

#include <utility>

namespace druvel::discovery {

InMemoryAnnouncedHostAddressStore::InMemoryAnnouncedHostAddressStore(Records records) : records_(std::move(records)) {}

std::vector<protocol::HostAddress> InMemoryAnnouncedHostAddressStore::addresses(
    const protocol::DeviceFingerprint& fingerprint) const {
    std::lock_guard guard(lock_);
    const auto found = records_.find(fingerprint);
    return found == records_.end() ? std::vector<protocol::HostAddress>{} : found->second;
}

void InMemoryAnnouncedHostAddressStore::save(const std::vector<protocol::HostAddress>& addresses,
                                             const protocol::DeviceFingerprint& fingerprint) {
    std::lock_guard guard(lock_);
    if (addresses.empty()) {
        records_.erase(fingerprint);
    } else {
        records_.insert_or_assign(fingerprint, addresses);
    }
}

void InMemoryAnnouncedHostAddressStore::remove(const protocol::DeviceFingerprint& fingerprint) {
    std::lock_guard guard(lock_);
    records_.erase(fingerprint);
}

} // namespace druvel::discovery
