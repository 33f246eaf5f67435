#pragma once

#include "hostcore/ClientConnectionPhase.h"
#include "hostcore/HostPipelineStatus.h"
#include "hostcore/SnapshotText.h"
#include "platform/Date.h"
#include "protocol/CursorRenderMode.h"
#include "protocol/DisplayInfo.h"
#include "protocol/FeatureFlags.h"
#include "protocol/UUID.h"
#include "transport/TransportStats.h"

#include <optional>
#include <string>
#include <vector>

namespace druvel::hostcore {

// The active client as the interface shows it.
struct ClientConnectionSnapshot {
    protocol::UUID sessionID;
    std::string clientName;
    std::string deviceModel;      // may be empty
    std::string systemVersion;    // empty before Hello
    std::string fingerprint;      // 8 lowercase hex digits; empty without a remote key
    platform::Date connectedAt;   // when authenticated (else when the connection was created)
    ClientConnectionPhase phase = ClientConnectionPhase::authenticating();
    std::vector<protocol::DisplayInfo> displays;   // as sent to this client
    std::optional<protocol::DisplayInfo> activeDisplay;
    protocol::FeatureFlags features;
    protocol::CursorRenderMode cursorMode = protocol::CursorRenderMode::clientDrawn;
    HostPipelineStatus pipeline = HostPipelineStatus::idle();
    std::optional<transport::TransportStats> stats;
    // Frames sent per second; 0 until measured. Compared as a number, so NaN equals nothing, not
    // even itself: a snapshot carrying it always counts as changed.
    double sentFPS = 0;

    friend bool operator==(const ClientConnectionSnapshot& a, const ClientConnectionSnapshot& b) {
        return a.sessionID == b.sessionID && sameText(a.clientName, b.clientName) &&
               sameText(a.deviceModel, b.deviceModel) && sameText(a.systemVersion, b.systemVersion) &&
               sameText(a.fingerprint, b.fingerprint) && a.connectedAt == b.connectedAt &&
               a.phase == b.phase && a.displays == b.displays && a.activeDisplay == b.activeDisplay &&
               a.features == b.features && a.cursorMode == b.cursorMode && a.pipeline == b.pipeline &&
               a.stats == b.stats && a.sentFPS == b.sentFPS;
    }
};

} // namespace druvel::hostcore
