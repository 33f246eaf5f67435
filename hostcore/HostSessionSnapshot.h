#pragma once

#include "hostcore/ClientConnectionSnapshot.h"
#include "hostcore/HostDebugEvent.h"
#include "hostcore/HostListenerStatus.h"
#include "hostcore/PairingApprovalRequest.h"
#include "hostcore/PairingWindowSnapshot.h"
#include "hostcore/SnapshotText.h"
#include "platform/Date.h"
#include "protocol/HostPermissionState.h"
#include "protocol/LatencyReport.h"
#include "security/PairedPeer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace druvel::hostcore {

// Everything the interface shows, as one value. The controller changes it on its queue and hands a
// copy of the whole value to the snapshot handler after every change; the interface keeps the last
// copy and redraws only when a new one differs by this equality, which covers every field (two
// snapshots that differ only in one event's date are different).
struct HostSessionSnapshot {
    // The event log keeps this many lines, the newest.
    static constexpr std::size_t maximumEvents = 200;

    std::string hostName;
    std::string fingerprint;   // first 8 lowercase hex digits of this host's identity fingerprint
    HostListenerStatus listener = HostListenerStatus::stopped();
    protocol::HostPermissionState permissions;
    PairingWindowSnapshot pairing;
    std::optional<PairingApprovalRequest> approval;
    std::optional<ClientConnectionSnapshot> connection;
    std::vector<security::PairedPeer> pairedPeers;   // in the peer store's order
    std::optional<protocol::LatencyReport> latestLatency;
    std::optional<platform::Date> latencyReceivedAt;
    std::vector<HostDebugEvent> events;              // oldest first
    std::int64_t pendingPairingSessions = 0;         // sessions pairing or awaiting approval

    // Appends a line and keeps only the newest maximumEvents.
    void appendEvent(HostDebugEvent event);

    friend bool operator==(const HostSessionSnapshot& a, const HostSessionSnapshot& b) {
        return sameText(a.hostName, b.hostName) && sameText(a.fingerprint, b.fingerprint) &&
               a.listener == b.listener && a.permissions == b.permissions && a.pairing == b.pairing &&
               a.approval == b.approval && a.connection == b.connection &&
               a.pairedPeers == b.pairedPeers && a.latestLatency == b.latestLatency &&
               a.latencyReceivedAt == b.latencyReceivedAt && a.events == b.events &&
               a.pendingPairingSessions == b.pendingPairingSessions;
    }
};

} // namespace druvel::hostcore
