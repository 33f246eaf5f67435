#include "discovery/KnownHostStore.h"

#include "security/Digests.h"

#include <algorithm>

namespace druvel::discovery {

void validateKnownHost(const KnownHost& host) {
    if (host.hostKey.rawRepresentation.size() != 32) {
        throw KnownHostStoreError::invalidHostKey();
    }
    if (security::sha256(host.hostKey.rawRepresentation) != host.fingerprint.bytes) {
        throw KnownHostStoreError::fingerprintMismatch();
    }
}

std::vector<KnownHost> sortedByRecency(std::vector<KnownHost> hosts) {
    std::stable_sort(hosts.begin(), hosts.end(), [](const KnownHost& a, const KnownHost& b) {
        if (a.lastConnected && b.lastConnected) {
            return a.lastConnected->sinceReferenceDate > b.lastConnected->sinceReferenceDate;
        }
        return a.lastConnected.has_value() && !b.lastConnected.has_value();
    });
    return hosts;
}

std::vector<KnownHost> upsertingHost(std::vector<KnownHost> hosts, const KnownHost& host) {
    const auto found = std::find_if(hosts.begin(), hosts.end(),
                                    [&](const KnownHost& kept) { return kept.fingerprint.bytes == host.fingerprint.bytes; });
    if (found != hosts.end()) {
        *found = host;
    } else {
        hosts.push_back(host);
    }
    return hosts;
}

} // namespace druvel::discovery
