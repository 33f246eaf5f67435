// The Hello exchange: version check, feature negotiation, display choice, HelloAck, and the
// per-session services started in a fixed order (cursor mode, input, display wake, frame sink and
// pipeline, cursor forwarding, text focus, clipboard, pipeline start, the paired device's record).

#include "app/addresses/HostAddressAnnouncer.h"
#include "app/session/ErrorText.h"
#include "app/session/HostSessionController.h"
#include "app/session/PeerText.h"
#include "protocol/ProtocolVersion.h"

namespace druvel::session {

using Phase = HostClientSession::Phase;

void HostSessionController::handleHello(HostClientSession& session, const protocol::Hello& hello) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    const auto host = protocol::ProtocolVersion::current();
    if (hello.protocolVersion.major != host.major) {
        const std::string client = hello.protocolVersion.description();
        recordEvent("協議版本不相容（iPhone " + client + "，電腦 " + host.description() + "）");
        sendGoodbye(session, protocol::GoodbyeReason::versionMismatch,
                    "電腦端使用協議 " + host.description() + "，iPhone 使用 " + client);
        teardown(session);
        session.phase = Phase::closed;
        session.transport->close(protocol::GoodbyeReason::versionMismatch);
        publishSnapshot();
        return;
    }
    if (activeSessionID_ != session.id) {
        return;
    }
    session.hello = hello;
    displays_ = deps_.displays->currentDisplays();
    const auto chosen = chooseDisplay(displays_, hello.preferredDisplay, std::nullopt);

    protocol::FeatureFlags offered = hostFeatures;
    if (deps_.clipboard) {
        offered.insert(clipboardFeatures);
    }
    protocol::FeatureFlags features(offered.rawValue & hello.capabilities.features.rawValue);
    if (!settings_ || !settings_->clipboardSyncEnabled()) {
        features = features.subtracting(clipboardFeatures);
    }

    snapshot_.permissions = deps_.permissions->state();
    session.features = features;
    session.displays = displays_;
    session.activeDisplay = chosen;
    session.phase = Phase::active;

    protocol::HelloAck ack;
    ack.protocolVersion = host;
    ack.hostName = deps_.hostInfo.hostName;
    ack.hostModel = deps_.hostInfo.hostModel;
    ack.systemVersion = deps_.hostInfo.systemVersion;
    ack.appVersion = deps_.hostInfo.appVersion;
    ack.features = features;
    ack.permissions = snapshot_.permissions;
    ack.displays = displays_;
    ack.activeDisplay = chosen ? chosen->id : protocol::DisplayID{};
    ack.hostAddresses = announcedAddresses();
    session.transport->send(protocol::SessionMessage{ack});

    const bool clientCursor = features.contains(protocol::FeatureFlags::clientCursor);
    if (clientCursor) {
        session.cursorMode = protocol::CursorRenderMode::clientDrawn;
        session.transport->send(protocol::SessionMessage{protocol::CursorMode{protocol::CursorRenderMode::clientDrawn}});
    } else {
        session.cursorMode = protocol::CursorRenderMode::hostComposited;
    }

    deps_.injector->reset();
    deps_.injector->setDisplays(displays_);
    deps_.wakeAssertion->acquire(wakeReason);

    std::weak_ptr<HostSessionController> weak = weak_from_this();
    const protocol::UUID id = session.id;
    session.sink = std::make_shared<HostSessionFrameSink>(
        session.transport, [weak, id](const hostcore::StreamPipelineEvent& event) {
            hop(weak, [id, event](HostSessionController& c) { c.handlePipelineEvent(id, event); });
        });
    session.pipeline = deps_.makePipeline();
    session.pipelineTail = makeChainQueue_("druvel.pipeline." + id.text());

    if (clientCursor && chosen) {
        auto forwarder = std::make_shared<HostCursorForwarder>(
            session.transport, [weak, id](hostcore::CursorShapeAvailability availability) {
                hop(weak, [id, availability](HostSessionController& c) { c.handleCursorAvailability(id, availability); });
            });
        session.cursorForwarder = forwarder;
        session.cursorMonitorRunning = true;
        deps_.cursorMonitor->start(
            *chosen, [injector = deps_.injector] { return injector->lastApplied(); },
            [forwarder](const hostcore::CursorUpdate& update) { forwarder->forward(update); });
    }

    startTextFocus(session);
    startClipboardSync(session);
    if (!chosen) {
        session.pipelineStatus = hostcore::HostPipelineStatus::noDisplay();
        recordEvent("找不到可擷取的顯示器");
    } else {
        startPipeline(session);
    }
    refreshPairedPeer(session);
    recordEvent("「" + sanitizedPeerText(hello.clientName) + "」已連線（" + sanitizedPeerText(hello.deviceModel) + "，" +
                sanitizedPeerText(hello.systemVersion) + "）");
    refreshConnectionSnapshot();
    publishSnapshot();
}

std::optional<protocol::DisplayInfo> HostSessionController::chooseDisplay(
    const std::vector<protocol::DisplayInfo>& displays, const std::optional<protocol::UUID>& preferred,
    const std::optional<protocol::DisplayInfo>& current) {
    const auto first = [&](auto predicate) -> std::optional<protocol::DisplayInfo> {
        const auto it = std::find_if(displays.begin(), displays.end(), predicate);
        return it == displays.end() ? std::nullopt : std::optional(*it);
    };
    if (current) {
        if (auto byID = first([&](const auto& d) { return d.id == current->id; })) {
            return byID;
        }
        if (auto byUUID = first([&](const auto& d) { return d.uuid == current->uuid; })) {
            return byUUID;
        }
    }
    if (preferred) {
        if (auto match = first([&](const auto& d) { return d.uuid == *preferred; })) {
            return match;
        }
    }
    if (auto main = first([](const auto& d) { return d.isMain; })) {
        return main;
    }
    return displays.empty() ? std::nullopt : std::optional(displays.front());
}

std::vector<protocol::HostAddress> HostSessionController::announcedAddresses() {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (!deps_.addressAnnouncer) {
        return {};
    }
    const auto* listening = std::get_if<hostcore::HostListenerStatus::Listening>(&snapshot_.listener.value);
    const std::uint16_t port = listening ? listening->port : deps_.tuning.port;
    if (port == 0) {
        return {};
    }
    auto addresses = deps_.addressAnnouncer->announce(port);
    if (addresses.size() > maximumAnnouncedAddresses) {
        addresses.resize(maximumAnnouncedAddresses);
    }
    if (addresses.empty()) {
        recordEvent("沒有可告知 iPhone 的位址");
    } else {
        recordEvent("已告知 iPhone 這台電腦的位址（" + addresses::HostAddressAnnouncer::summarize(addresses) + "）");
    }
    return addresses;
}

void HostSessionController::startClipboardSync(HostClientSession& session) {
    if (!deps_.clipboard || (session.features.rawValue & clipboardFeatures.rawValue) == 0 || session.clipboard ||
        session.tornDown || activeSessionID_ != session.id) {
        return;
    }
    hostcore::ClipboardSessionLinks links;
    const auto transport = session.transport;
    links.unsentByteCount = [transport] {
        return static_cast<std::uint64_t>(std::max<std::int64_t>(0, transport->unsentByteCount(protocol::ChannelID::clipboard)));
    };
    links.discardUnsent = [transport] { transport->discardUnsent(protocol::ChannelID::clipboard); };
    links.send = [transport](const protocol::SessionMessage& message) { transport->send(message); };
    std::weak_ptr<HostSessionController> weak = weak_from_this();
    links.recordEvent = [weak, id = session.id](std::string text) {
        hop(weak, [id, text = std::move(text)](HostSessionController& c) { c.recordClipboardEvent(id, text); });
    };
    session.clipboard = deps_.clipboard->makeSync(session.features, std::move(links));
    session.clipboard->start();
}

// A line of the sync is kept only while its session is still the active one; the interface hears
// of it at once.
void HostSessionController::recordClipboardEvent(const protocol::UUID& id, const std::string& text) {
    const HostClientSession* owner = findSession(id);
    if (!owner || owner->tornDown || activeSessionID_ != id) {
        return;
    }
    recordEvent(text);
    publishSnapshot();
}

void HostSessionController::stopClipboardSync(HostClientSession& session) {
    if (!session.clipboard) {
        return;
    }
    session.clipboard->stop();
    session.clipboard.reset();
}

void HostSessionController::refreshPairedPeer(HostClientSession& session) {
    if (!session.remoteKey) {
        return;
    }
    auto peer = deps_.peerStore->peer(session.remoteKey->rawRepresentation);
    if (!peer) {
        return;
    }
    peer->lastSeen = platform::Date::now();
    if (session.hello && !session.hello->clientName.empty()) {
        peer->name = session.hello->clientName;   // stored as the client sent it
    }
    try {
        deps_.peerStore->save(*peer);
    } catch (...) {
        // The stored record keeps its previous last-seen date; the list below is still current.
        if (log_) {
            log_(platform::LogLevel::error, "could not update paired peer: " + errorText(std::current_exception()));
        }
    }
    snapshot_.pairedPeers = deps_.peerStore->allPeers();
}

} // namespace druvel::session
