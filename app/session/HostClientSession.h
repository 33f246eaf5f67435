#pragma once

#include "app/session/HostCursorForwarder.h"
#include "app/session/HostSessionFrameSink.h"
#include "hostcore/ClipboardHostService.h"
#include "hostcore/HostPipelineStatus.h"
#include "hostcore/PairingApprovalRequest.h"
#include "hostcore/SessionScheduling.h"
#include "hostcore/StreamPipeline.h"
#include "platform/Date.h"
#include "platform/SerialQueue.h"
#include "protocol/ControlMessages.h"
#include "protocol/CursorRenderMode.h"
#include "protocol/DisplayInfo.h"
#include "protocol/FeatureFlags.h"
#include "protocol/SessionMessage.h"
#include "protocol/StaticPublicKey.h"
#include "protocol/UUID.h"
#include "security/PairedPeer.h"
#include "security/PairingStateMachine.h"
#include "transport/TransportSession.h"
#include "transport/TransportStats.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace druvel::session {

class HostTransportDelegateAdapter;

// The controller's record of one client connection, from registration until the transport reports
// it closed. Touched only on the controller queue; timers, tasks and hops refer to it by id and look
// it up again.
struct HostClientSession {
    enum class Phase : std::uint8_t {
        connecting = 0,
        pairing = 1,
        awaitingApproval = 2,
        awaitingHello = 3,
        active = 4,
        closing = 5,
        closed = 6,
    };

    // An approval that waits for the person at the host.
    struct PendingApproval {
        hostcore::PairingApprovalRequest request;
        security::PairedPeer peer;
        std::vector<protocol::SessionMessage> finalMessages;
        std::shared_ptr<hostcore::SessionCancellable> timer;
    };

    // Frames sent and the host clock (microseconds) at the previous statistics.
    struct FPSSample {
        std::uint64_t frames = 0;
        std::uint64_t time = 0;
    };

    HostClientSession(protocol::UUID id, std::shared_ptr<transport::TransportSession> transport,
                      std::shared_ptr<HostTransportDelegateAdapter> delegateAdapter, platform::Date createdAt)
        : id(id), transport(std::move(transport)), delegateAdapter(std::move(delegateAdapter)),
          remoteKey(this->transport->remoteStaticKey()), createdAt(createdAt) {}

    protocol::UUID id;
    std::shared_ptr<transport::TransportSession> transport;
    std::shared_ptr<HostTransportDelegateAdapter> delegateAdapter;
    std::optional<protocol::StaticPublicKey> remoteKey;
    platform::Date createdAt;
    Phase phase = Phase::connecting;
    bool isRecovering = false;
    std::shared_ptr<security::PairingStateMachine> pairingMachine;
    bool pairingCodeConsumed = false;
    bool pairingFinished = false;
    std::optional<std::string> pairingClientName;
    std::optional<std::string> pairingDeviceModel;
    std::shared_ptr<hostcore::SessionCancellable> pairingTimer;
    std::optional<PendingApproval> pendingApproval;
    std::shared_ptr<hostcore::SessionCancellable> deferredClose;
    std::shared_ptr<hostcore::SessionCancellable> helloTimer;
    std::optional<platform::Date> authenticatedAt;
    std::optional<protocol::Hello> hello;
    protocol::FeatureFlags features;
    std::vector<protocol::DisplayInfo> displays;
    std::optional<protocol::DisplayInfo> activeDisplay;
    std::shared_ptr<hostcore::HostStreamPipeline> pipeline;
    hostcore::HostPipelineStatus pipelineStatus = hostcore::HostPipelineStatus::idle();
    bool pipelineStarted = false;
    // The session's pipeline chain: a serial queue made with the pipeline that runs its blocking
    // operations one at a time in the order issued. Posting to it is "waiting for the tail".
    std::shared_ptr<platform::SerialQueue> pipelineTail;
    // Whether a start has succeeded on the chain. Read and written only by the chain's jobs, which
    // run one at a time: a start that finds it set (an earlier start succeeded but had not reported
    // back when this one was issued) reconfigures the running pipeline instead of starting again.
    std::shared_ptr<std::atomic<bool>> startedOnChain = std::make_shared<std::atomic<bool>>(false);
    std::int64_t pipelineFailures = 0;
    std::shared_ptr<hostcore::SessionCancellable> pipelineRetry;
    std::shared_ptr<HostSessionFrameSink> sink;
    std::shared_ptr<HostCursorForwarder> cursorForwarder;
    bool cursorMonitorRunning = false;
    protocol::CursorRenderMode cursorMode = protocol::CursorRenderMode::clientDrawn;
    std::shared_ptr<HostTextFocusForwarder> textFocusForwarder;
    bool textFocusMonitorRunning = false;
    std::shared_ptr<hostcore::ClipboardSyncing> clipboard;
    std::optional<transport::TransportStats> latestStats;
    std::optional<FPSSample> fpsSample;
    double sentFPS = 0;
    bool tornDown = false;
};

} // namespace druvel::session
