#include "discovery/InMemoryKnownHostStore.h"

#include <utility>

namespace druvel::discovery {

InMemoryKnownHostStore::InMemoryKnownHostStore(std::vector<KnownHost> hosts) : hosts_(std::move(hosts)) {}

std::vector<KnownHost> InMemoryKnownHostStore::allHosts() const {
    std::vector<KnownHost> copy;
    {
        std::lock_guard guard(lock_);
        copy = hosts_;
    }
    return sortedByRecency(std::move(copy));
}

void InMemoryKnownHostStore::upsert(const KnownHost& host) {
    validateKnownHost(host);
    std::lock_guard guard(lock_);
    hosts_ = upsertingHost(std::move(hosts_), host);
}

void InMemoryKnownHostStore::remove(const protocol::DeviceFingerprint& fingerprint) {
    std::lock_guard guard(lock_);
    std::erase_if(hosts_, [&](const KnownHost& host) { return host.fingerprint.bytes == fingerprint.bytes; });
}

} // namespace druvel::discovery
