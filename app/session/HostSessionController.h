#pragma once

// The host's session controller: owns the listener, every client connection, the active session's
// services and the published snapshot. All of its state lives on one serial queue and takes no
// lock; callbacks from other threads hold it weakly and post there with the session's id.
//
// The implementation is one file per concern around this header: lifecycle and public operations
// (HostSessionControllerLifecycle.cpp), the connection road (HostSessionControllerRoad.cpp),
// authentication and teardown (HostSessionControllerAuthentication.cpp), Hello
// (HostSessionControllerHello.cpp), the active session's messages and display selection
// (HostSessionControllerRouting.cpp), the session's pipeline chain (HostSessionControllerPipeline.cpp),
// pipeline supervision: starts, restarts, results, retries and layer events
// (HostSessionControllerSupervision.cpp), cursor modes and text focus (HostSessionControllerFocus.cpp),
// display changes (HostSessionControllerDisplays.cpp), the pairing window and lockout
// (HostSessionControllerPairingWindow.cpp) and the pairing exchange with its approval
// (HostSessionControllerPairing.cpp).

#include "app/session/HostClientSession.h"
#include "hostcore/HostListenerStatus.h"
#include "hostcore/HostSessionDependencies.h"
#include "hostcore/HostSessionSnapshot.h"
#include "hostcore/SettingsHostPreferences.h"
#include "hostcore/StreamPipelineEvent.h"
#include "platform/LogSink.h"
#include "platform/SerialQueue.h"
#include "protocol/GoodbyeReason.h"
#include "protocol/HostAddress.h"
#include "protocol/BonjourAdvertisement.h"
#include "protocol/HostPermissionState.h"
#include "protocol/PairingOutcome.h"
#include "protocol/UUID.h"
#include "transport/TransportCloseReason.h"
#include "transport/TransportSessionDelegate.h"
#include "transport/TransportState.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace druvel::session {

class HostSessionController;

// Transport events of one session into the controller, on the controller queue. Holds the
// controller weakly: after the controller is gone, events are dropped.
class HostTransportDelegateAdapter final : public transport::TransportSessionDelegate {
public:
    HostTransportDelegateAdapter(protocol::UUID sessionID, std::weak_ptr<HostSessionController> controller)
        : sessionID(sessionID), controller(std::move(controller)) {}

    void didChangeState(const std::shared_ptr<transport::TransportSession>& session,
                        const transport::TransportState& state) override;
    void didReceiveMessage(const std::shared_ptr<transport::TransportSession>& session,
                           const protocol::SessionMessage& message) override;
    void didReceiveVideoFrame(const std::shared_ptr<transport::TransportSession>&,
                              const protocol::EncodedVideoFrame&, const transport::FrameReceiveTiming&) override {}
    void didLoseVideoFrame(const std::shared_ptr<transport::TransportSession>&, protocol::FrameNumber,
                           protocol::StreamID) override {}
    void didUpdateStats(const std::shared_ptr<transport::TransportSession>& session,
                        const transport::TransportStats& stats) override;

    const protocol::UUID sessionID;
    const std::weak_ptr<HostSessionController> controller;
};

class HostSessionController final : public std::enable_shared_from_this<HostSessionController> {
public:
    // Called on the controller queue with a copy of the whole snapshot. It must copy and post to
    // its own thread, never block on another thread or call back into the controller synchronously.
    using SnapshotHandler = std::function<void(const hostcore::HostSessionSnapshot&)>;
    // Makes the serial queue of one session's pipeline chain (a dedicated thread in production).
    using ChainQueueFactory = std::function<std::shared_ptr<platform::SerialQueue>(std::string label)>;

    // The features the host offers at Hello: client cursor, long-term references, text focus,
    // detail layer and advertised host addresses (0x73). Clipboard bits are added per Hello.
    static const protocol::FeatureFlags hostFeatures;
    // The clipboard feature bits (text, images, JPEG: 0x8C).
    static const protocol::FeatureFlags clipboardFeatures;
    static constexpr std::size_t maximumAnnouncedAddresses = 16;
    static constexpr std::string_view wakeReason = "Druvel：iPhone 遠端連線中";

    static std::shared_ptr<HostSessionController> make(hostcore::HostSessionDependencies deps,
                                                       std::shared_ptr<platform::SerialQueue> queue,
                                                       std::shared_ptr<hostcore::SettingsHostPreferences> settings,
                                                       ChainQueueFactory makeChainQueue);

    HostSessionController(const HostSessionController&) = delete;
    HostSessionController& operator=(const HostSessionController&) = delete;

    // Public operations: callable from any thread, they post their body to the controller queue.
    void setSnapshotHandler(SnapshotHandler handler);
    void start();
    void removePairedPeer(protocol::StaticPublicKey key);
    void disconnect();
    // Opens the pairing window, keeping a code that is still valid.
    void openPairingWindow();
    // Opens the pairing window with a new code.
    void regenerateCode();
    void closePairingWindow();
    // Answers a pending pairing approval; an unknown or already decided identifier does nothing.
    void resolveApproval(protocol::UUID approvalID, bool allow);
    // Tells the user of something found outside the controller that they must know (stored data
    // that could not be read and was set aside): the event line, and `logLine` as an error in the
    // log (so on standard error).
    void reportProblem(std::string eventText, std::string logLine);
    // Tells the user that something reportProblem told is well again: the event line, and
    // `logLine` as information in the log.
    void reportRecovery(std::string eventText, std::string logLine);
    // The listener bound `port` later than the start (which found the port held by another program
    // and left it to retries): the event line a start that listens at once gives, and the status.
    void listenerBoundLate(std::uint16_t port);
    // Runs on the calling thread, which must be the controller queue.
    void stop();

    platform::SerialQueue& queue() const { return *queue_; }
    // Where the controller's log lines go (category "session"); standard error by default. Set it
    // before start, from the thread that built the controller.
    void setLog(platform::LogSink log) { log_ = std::move(log); }

    // ---- Shared by the controller's concerns; all on the controller queue. ----
    void recordEvent(std::string text);
    void publishSnapshot();
    HostClientSession* activeSession();
    HostClientSession* findSession(const protocol::UUID& id);
    std::string clientDisplayName(const HostClientSession& session);
    void finishSession(HostClientSession& session, std::optional<protocol::GoodbyeReason> reason,
                       std::optional<std::string> detail, bool immediate);
    void scheduleDisplayRefresh();
    void handleDisplaysChanged();
    void handlePermissionsChanged(protocol::HostPermissionState state);
    void setListenerStatus(hostcore::HostListenerStatus status);

    // Connection road.
    void acceptSession(std::shared_ptr<transport::TransportSession> transport);   // transport queue
    void registerSession(protocol::UUID id, std::shared_ptr<transport::TransportSession> transport,
                         std::shared_ptr<HostTransportDelegateAdapter> adapter);
    void handleTransportState(const protocol::UUID& id, const transport::TransportState& state);
    void handleMessage(const protocol::UUID& id, const protocol::SessionMessage& message);
    void handleStats(const protocol::UUID& id, const transport::TransportStats& stats);
    void handleEstablished(HostClientSession& session, bool isPeerPaired);
    void handleClosed(HostClientSession& session, const transport::TransportCloseReason& reason);
    void refreshConnectionSnapshot();
    void updatePendingPairingCount();
    void handlePairingMessage(HostClientSession& session, const protocol::SessionMessage& message);
    void pairingTimedOut(const protocol::UUID& id);
    void handleActiveMessage(HostClientSession& session, const protocol::SessionMessage& message);

    // Active-session routing.
    void answerPing(HostClientSession& session, const protocol::Ping& ping);
    void handleLatencyReport(const protocol::LatencyReport& report);
    void selectDisplay(HostClientSession& session, protocol::DisplayID displayID);

    // Authentication and teardown.
    void authenticate(HostClientSession& session);
    void teardown(HostClientSession& session);
    void startHelloTimer(HostClientSession& session);
    void helloTimedOut(const protocol::UUID& id);
    void handleGoodbye(HostClientSession& session, protocol::GoodbyeReason reason);
    void finishDeferredClose(const protocol::UUID& id, protocol::GoodbyeReason reason);
    static std::string goodbyeText(protocol::GoodbyeReason reason);
    static std::string closeReasonText(const transport::TransportCloseReason& reason);

    // Hello.
    void handleHello(HostClientSession& session, const protocol::Hello& hello);
    static std::optional<protocol::DisplayInfo> chooseDisplay(const std::vector<protocol::DisplayInfo>& displays,
                                                              const std::optional<protocol::UUID>& preferred,
                                                              const std::optional<protocol::DisplayInfo>& current);
    std::vector<protocol::HostAddress> announcedAddresses();
    void startClipboardSync(HostClientSession& session);
    void stopClipboardSync(HostClientSession& session);
    void refreshPairedPeer(HostClientSession& session);

    // The session's pipeline chain and its supervision.
    // What a chained start or reconfiguration reports back to the controller queue.
    struct PipelineResult {
        struct Failure {
            std::string text;
            // The failure means the screen-recording permission is missing.
            bool meansMissingPermission = false;
        };
        protocol::UUID sessionID;
        std::optional<Failure> failure;
        // A start (true) or a reconfiguration (false).
        bool isStart = true;
    };
    // Posts `job` to the session's chain: it runs after every job issued before it.
    void issuePipelineTask(HostClientSession& session, std::function<void()> job);
    static PipelineResult::Failure describePipelineFailure(const std::exception_ptr& error);
    void startPipeline(HostClientSession& session);
    void restartPipeline(HostClientSession& session, const protocol::DisplayInfo& display);
    void handlePipelineResult(const PipelineResult& result);
    void retryPipeline(const protocol::UUID& id, const protocol::DisplayInfo& display);
    void handlePipelineEvent(const protocol::UUID& id, const hostcore::StreamPipelineEvent& event);
    void recordClipboardEvent(const protocol::UUID& id, const std::string& text);
    // Sends the current permission state to the session and stores it in the snapshot.
    void reportPermissions(HostClientSession& session);

    // Cursor modes and text focus.
    void handleCursorAvailability(const protocol::UUID& id, hostcore::CursorShapeAvailability availability);
    void startTextFocus(HostClientSession& session);

    // Pairing window and lockout.
    void handleOpenPairingWindow(bool forceNewCode);
    void handleClosePairingWindow();
    void issuePairingCode();
    void startLockout();
    void refreshAdvertisement();
    void pairingCodeExpired(std::uint32_t codeValue);
    void lockoutEnded();

    // Pairing exchange and approval.
    void beginPairing(HostClientSession& session, const std::string& clientName, const std::string& deviceModel);
    void requestApproval(HostClientSession& session, security::PairedPeer peer,
                         std::vector<protocol::SessionMessage> finalMessages);
    void handleApprovalDecision(const protocol::UUID& requestID, bool allow, bool timedOut);
    void failPairing(HostClientSession& session, hostcore::PairingFailureReason reason);

    // Read access for the owner and tests; on the controller queue.
    const hostcore::HostSessionSnapshot& snapshot() const { return snapshot_; }
    std::size_t sessionCount() const { return sessions_.size(); }
    std::size_t stoppingPipelineCount() const { return stoppingPipelines_.size(); }
    const std::optional<protocol::UUID>& activeSessionID() const { return activeSessionID_; }

private:
    HostSessionController(hostcore::HostSessionDependencies deps, std::shared_ptr<platform::SerialQueue> queue,
                          std::shared_ptr<hostcore::SettingsHostPreferences> settings,
                          ChainQueueFactory makeChainQueue);

    // Posts `body` to the controller queue, holding the controller strongly until it has run.
    void submit(std::function<void(HostSessionController&)> body);
    // reportProblem and reportRecovery: the event line, and `logLine` in the log at `level`.
    void report(platform::LogLevel level, std::string eventText, std::string logLine);
    // Posts `body` to the controller queue if the controller still exists then.
    static void hop(const std::weak_ptr<HostSessionController>& weak,
                    std::function<void(HostSessionController&)> body);
    void sendGoodbye(HostClientSession& session, protocol::GoodbyeReason reason,
                     std::optional<std::string> detail);
    void awaitListenerReady();
    // The service advertisement as of now: "pm" says whether a pairing code can be used.
    protocol::BonjourAdvertisement currentAdvertisement();
    void sendPairingOutcome(HostClientSession& session, protocol::PairingOutcome outcome);
    // Back to waitingForDevice unless a device is pairing or awaiting approval.
    void resetPairingAttempt();
    static bool canReceiveGoodbye(HostClientSession::Phase phase);

    std::shared_ptr<platform::SerialQueue> queue_;
    hostcore::HostSessionDependencies deps_;
    // Insertion order, so that stop walks the sessions in the order they arrived.
    std::vector<std::shared_ptr<HostClientSession>> sessions_;
    std::optional<protocol::UUID> activeSessionID_;
    hostcore::HostSessionSnapshot snapshot_;
    SnapshotHandler snapshotHandler_;
    bool started_ = false;
    std::optional<protocol::UUID> permissionToken_;
    std::vector<protocol::DisplayInfo> displays_;
    std::shared_ptr<hostcore::SessionCancellable> pairingExpiryTimer_;
    std::shared_ptr<hostcore::SessionCancellable> lockoutTimer_;
    std::shared_ptr<hostcore::SessionCancellable> displayDebounce_;
    std::int64_t nextEventID_ = 0;
    std::unordered_map<protocol::UUID, std::shared_ptr<platform::SerialQueue>> stoppingPipelines_;
    std::shared_ptr<hostcore::SettingsHostPreferences> settings_;
    ChainQueueFactory makeChainQueue_;
    platform::LogSink log_ = platform::standardErrorLog("session");
};

} // namespace druvel::session
