#pragma once

#include "discovery/KnownHost.h"
#include "discovery/KnownHostStoreError.h"
#include "protocol/StaticPublicKey.h"

#include <vector>

namespace druvel::discovery {

// The hosts the client role knows. A store keeps only valid hosts, one per fingerprint, and hands
// them back most recently connected first. Callable from any thread.
class KnownHostStore {
public:
    virtual ~KnownHostStore() = default;

    // Every kept host in recency order (sortedByRecency). Never fails.
    virtual std::vector<KnownHost> allHosts() const = 0;
    // Puts the host in, replacing the one with the same fingerprint. The record is kept exactly as
    // given (nothing is stamped or merged). Throws KnownHostStoreError for an invalid host, leaving
    // the store unchanged.
    virtual void upsert(const KnownHost& host) = 0;
    // Removes every host with this fingerprint.
    virtual void remove(const protocol::DeviceFingerprint& fingerprint) = 0;
};

// Throws invalidHostKey unless the key is exactly 32 bytes, then fingerprintMismatch unless the
// fingerprint is the SHA-256 of the key.
void validateKnownHost(const KnownHost& host);

// A stable sort: hosts with a last-connected date first, later dates before earlier ones; equal
// dates and hosts without a date keep their order.
std::vector<KnownHost> sortedByRecency(std::vector<KnownHost> hosts);

// The list with the host put in: in place of the first host with the same fingerprint bytes, or
// appended at the end.
std::vector<KnownHost> upsertingHost(std::vector<KnownHost> hosts, const KnownHost& host);

} // namespace druvel::discovery
