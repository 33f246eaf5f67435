#pragma once

#include "hostcore/ClipboardHostService.h"
#include "hostcore/CursorMonitoring.h"
#include "hostcore/DisplayWakeAsserting.h"
#include "hostcore/HostAddressAnnouncing.h"
#include "hostcore/HostDisplayProviding.h"
#include "hostcore/HostInfo.h"
#include "hostcore/HostSessionTuning.h"
#include "hostcore/HostTransportListening.h"
#include "hostcore/InputInjecting.h"
#include "hostcore/PermissionProviding.h"
#include "hostcore/SessionScheduling.h"
#include "hostcore/StreamPipeline.h"
#include "hostcore/TextFocusMonitoring.h"
#include "protocol/MonotonicClock.h"
#include "security/DeviceIdentity.h"
#include "security/PairedPeerStore.h"
#include "security/PairingCodeIssuer.h"
#include "security/PairingFactory.h"

#include <functional>
#include <memory>

namespace druvel::hostcore {

// Everything the session controller is built with. The composition root builds each service once
// and hands them over here; from then on this record owns them and the controller owns the record.
struct HostSessionDependencies {
    HostInfo hostInfo;
    security::DeviceIdentity identity;
    std::shared_ptr<HostTransportListening> listener;
    std::shared_ptr<security::PairedPeerStore> peerStore;
    std::shared_ptr<security::PairingCodeIssuer> codeIssuer;
    std::shared_ptr<security::PairingFactory> pairingFactory;
    std::shared_ptr<InputInjecting> injector;
    std::shared_ptr<CursorMonitoring> cursorMonitor;
    std::shared_ptr<TextFocusMonitoring> textFocusMonitor;
    std::shared_ptr<PermissionProviding> permissions;
    std::shared_ptr<HostDisplayProviding> displays;
    std::shared_ptr<DisplayWakeAsserting> wakeAssertion;
    std::shared_ptr<SessionScheduling> scheduler;
    std::shared_ptr<protocol::MonotonicClock> hostClock;
    // A new pipeline for each session that reaches the active phase.
    std::function<std::shared_ptr<HostStreamPipeline>()> makePipeline;
    HostSessionTuning tuning;
    // Optional: without it the controller runs no clipboard sync.
    std::shared_ptr<ClipboardHostService> clipboard;
    // Optional: without it the controller announces no addresses.
    std::shared_ptr<HostAddressAnnouncing> addressAnnouncer;
};

} // namespace druvel::hostcore
