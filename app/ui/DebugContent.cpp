#include "app/ui/DebugContent.h"

#include "app/session/PeerText.h"
#include "app/ui/InterfaceText.h"
#include "platform/QuotedText.h"

#include <charconv>
#include <cmath>
#include <type_traits>
#include <variant>

namespace druvel::ui {
namespace {

using hostcore::ClientConnectionSnapshot;
using hostcore::HostListenerStatus;
using hostcore::HostSessionSnapshot;

constexpr const char* none = "—";

template <typename Integer>
std::string decimal(Integer value) {
    char buffer[24];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error; // 24 characters hold every 64-bit integer
    return std::string(buffer, end);
}

// printf "%.<precision>f" without any locale.
std::string fixed(double value, int precision) {
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (error != std::errc{}) {
        return "?";
    }
    return std::string(buffer, end);
}

std::string check(bool granted) { return granted ? "✓" : "✗"; }

std::string phaseText(const hostcore::ClientConnectionPhase& phase) {
    using P = hostcore::ClientConnectionPhase;
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, P::Authenticating>) {
                return "authenticating";
            } else if constexpr (std::is_same_v<T, P::Streaming>) {
                return "streaming";
            } else {
                return "recovering(attempt: " + decimal(value.attempt) + ")";
            }
        },
        phase.value);
}

std::string pipelineText(const hostcore::HostPipelineStatus& pipeline) {
    using S = hostcore::HostPipelineStatus;
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, S::Idle>) {
                return "idle";
            } else if constexpr (std::is_same_v<T, S::Starting>) {
                return "starting";
            } else if constexpr (std::is_same_v<T, S::Running>) {
                return "running";
            } else if constexpr (std::is_same_v<T, S::WaitingForScreenRecording>) {
                return "waitingForScreenRecording";
            } else if constexpr (std::is_same_v<T, S::NoDisplay>) {
                return "noDisplay";
            } else if constexpr (std::is_same_v<T, S::Stopped>) {
                return "stopped(" + platform::quotedText(value.reason) + ")";
            } else {
                return "failed(" + platform::quotedText(value.text) + ")";
            }
        },
        pipeline.value);
}

std::string kindLabel(protocol::HostAddressKind kind) {
    switch (kind) {
    case protocol::HostAddressKind::lan: return "區網";
    case protocol::HostAddressKind::tailscale: return "Tailscale";
    case protocol::HostAddressKind::magicDNS: return "MagicDNS";
    case protocol::HostAddressKind::other: return "其他";
    }
    return "其他";
}

DebugContent::Section hostSection(const HostSessionSnapshot& s, hostcore::HostAddressAnnouncing* announcer) {
    using protocol::HostPermissionState;
    return {"主機",
            {
                {"名稱", s.hostName},
                {"指紋", s.fingerprint},
                {"監聽", listenerText(s.listener)},
                {"權限", "螢幕錄製 " + check(s.permissions.contains(HostPermissionState::screenRecording)) +
                             " · 模擬輸入 " + check(s.permissions.contains(HostPermissionState::postEvents))},
                {"配對中的連線", decimal(s.pendingPairingSessions)},
                {"告知 iPhone 的位址", addressesText(s.listener, announcer)},
            },
            std::nullopt};
}

DebugContent::Section connectionSection(const ClientConnectionSnapshot& c) {
    DebugContent::Section section{"連線", {}, std::nullopt};
    section.rows.push_back({"iPhone", session::sanitizedPeerText(c.clientName) + " · " +
                                          session::sanitizedPeerText(c.deviceModel) + " · " +
                                          session::sanitizedPeerText(c.systemVersion)});
    section.rows.push_back({"狀態", phaseText(c.phase)});
    section.rows.push_back({"功能", featuresText(c.features)});
    section.rows.push_back(
        {"游標", c.cursorMode == protocol::CursorRenderMode::hostComposited ? "電腦合成進畫面" : "iPhone 繪製"});
    section.rows.push_back({"畫面", pipelineText(c.pipeline) + " · " + fixed(std::round(c.sentFPS), 0) + " fps"});
    if (c.activeDisplay) {
        section.rows.push_back({"顯示器", displaySummaryText(*c.activeDisplay)});
    }
    return section;
}

DebugContent::Section transportSection(const transport::TransportStats& t) {
    return {"傳輸",
            {
                {"RTT", millisecondsText(t.smoothedRTTMicroseconds) + " (±" + millisecondsText(t.rttVarianceMicroseconds) +
                            ", min " + millisecondsText(t.minRTTMicroseconds) + ")"},
                {"遺失率", fixed(t.lossRate * 100, 1) + "%"},
                {"送出", bitrateText(t.sendBitrate)},
                {"接收", bitrateText(t.receiveBitrate)},
                {"編碼預算", bitrateText(t.estimatedBandwidth)},
                {"重傳 / FEC", decimal(t.retransmissions) + " / " + decimal(t.fecRecoveries)},
                {"路徑", t.activePath},
            },
            std::nullopt};
}

DebugContent::Section latencySection(const HostSessionSnapshot& s, const DebugContent::TimeOfDayFormatter& timeOfDay) {
    DebugContent::Section section{"延遲報告（iPhone）", {}, std::nullopt};
    if (!s.latestLatency) {
        section.placeholder = "尚未收到";
        return section;
    }
    const auto& r = *s.latestLatency;
    section.rows = {
        {"端到端 p50 / p95", millisecondsText(r.glassToGlassP50) + " / " + millisecondsText(r.glassToGlassP95)},
        {"網路 p50", millisecondsText(r.networkP50)},
        {"解碼 p50", millisecondsText(r.decodeP50)},
        {"編碼 p50", r.encodeP50 ? millisecondsText(*r.encodeP50) : none},
        {"時鐘誤差 ±", r.clockUncertainty ? millisecondsText(*r.clockUncertainty) : none},
        {"顯示 FPS", fixed(r.presentedFPS, 1)},
        {"丟棄幀", decimal(r.droppedFrames)},
    };
    if (s.latencyReceivedAt) {
        section.rows.push_back({"收到時間", timeOfDay(*s.latencyReceivedAt)});
    }
    return section;
}

} // namespace

std::string listenerText(const HostListenerStatus& listener) {
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, HostListenerStatus::Listening>) {
                return "UDP " + decimal(value.port);
            } else if constexpr (std::is_same_v<T, HostListenerStatus::Failed>) {
                return "失敗：" + value.text;
            } else if constexpr (std::is_same_v<T, HostListenerStatus::Stopped>) {
                return "已停止";
            } else {
                return "啟動中";
            }
        },
        listener.value);
}

std::string addressesText(const HostListenerStatus& listener, hostcore::HostAddressAnnouncing* announcer) {
    const auto* listening = std::get_if<HostListenerStatus::Listening>(&listener.value);
    if (!listening || !announcer) {
        return none;
    }
    const auto addresses = announcer->currentAddresses(listening->port);
    if (addresses.empty()) {
        return none;
    }
    std::string text;
    for (const auto& address : addresses) {
        if (!text.empty()) {
            text += '\n';
        }
        text += address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
        text += ":" + decimal(address.port) + "（" + kindLabel(address.kind) + "）";
    }
    return text;
}

std::string featuresText(protocol::FeatureFlags features) {
    using protocol::FeatureFlags;
    std::string text;
    for (const auto& [flag, name] : {std::pair{FeatureFlags::clientCursor, "clientCursor"},
                                     std::pair{FeatureFlags::ltr, "LTR"},
                                     std::pair{FeatureFlags::detailLayer, "detailLayer"}}) {
        if (features.contains(flag)) {
            text += text.empty() ? name : std::string(", ") + name;
        }
    }
    return text.empty() ? none : text;
}

DebugContent DebugContent::make(const HostSessionSnapshot& snapshot, hostcore::HostAddressAnnouncing* announcer,
                                const TimeOfDayFormatter& timeOfDay) {
    DebugContent content;
    content.sections.push_back(hostSection(snapshot, announcer));
    if (snapshot.connection) {
        content.sections.push_back(connectionSection(*snapshot.connection));
        if (snapshot.connection->stats) {
            content.sections.push_back(transportSection(*snapshot.connection->stats));
        }
    } else {
        content.sections.push_back({"連線", {}, "沒有連線中的 iPhone"});
    }
    content.sections.push_back(latencySection(snapshot, timeOfDay));

    content.eventsTitle = "事件";
    const auto& events = snapshot.events;
    const std::size_t shown = std::min(events.size(), HostSessionSnapshot::maximumEvents);
    content.events.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& event = events[events.size() - 1 - i];
        content.events.push_back({event.id, timeOfDay(event.date), event.text});
    }
    return content;
}

std::optional<std::int64_t> DebugEventListScroller::update(const std::vector<hostcore::HostDebugEvent>& events) {
    std::optional<std::int64_t> newest;
    if (!events.empty()) {
        newest = events.back().id;
    }
    const bool firstDraw = !std::exchange(drawn_, true);
    const bool changed = newest != newest_;
    newest_ = newest;
    if (firstDraw || !changed || !newest) {
        return std::nullopt;
    }
    return newest;
}

} // namespace druvel::ui
