#include "app/ui/HostStatusPresentation.h"

#include <type_traits>
#include <variant>

namespace druvel::ui {
namespace {

using Tone = HostStatusPresentation::Tone;
using hostcore::HostPipelineStatus;
using protocol::HostPermissionState;

constexpr const char* warningSymbol = "exclamationmark.triangle";
constexpr const char* phoneSymbol = "iphone.and.arrow.forward";

HostStatusPresentation streaming(const hostcore::ClientConnectionSnapshot& connection) {
    HostStatusPresentation p{"已連線：" + connection.clientName, std::nullopt, "iphone.radiowaves.left.and.right",
                             Tone::active};
    std::visit(
        [&](const auto& status) {
            using T = std::decay_t<decltype(status)>;
            if constexpr (std::is_same_v<T, HostPipelineStatus::Stopped>) {
                p.subtitle = "畫面擷取已停止：" + status.reason;
            } else if constexpr (std::is_same_v<T, HostPipelineStatus::Failed>) {
                p.subtitle = "畫面擷取失敗：" + status.text;
            } else if constexpr (std::is_same_v<T, HostPipelineStatus::WaitingForScreenRecording>) {
                p.subtitle = "「螢幕錄製」無法使用，不能傳送畫面";
                p.tone = Tone::attention;
            } else if constexpr (std::is_same_v<T, HostPipelineStatus::NoDisplay>) {
                p.subtitle = "沒有可擷取的顯示器";
                p.tone = Tone::attention;
            } else if (connection.activeDisplay) {
                p.subtitle = "正在分享「" + connection.activeDisplay->name + "」";
            }
        },
        connection.pipeline.value);
    return p;
}

} // namespace

HostStatusPresentation HostStatusPresentation::make(const hostcore::HostSessionSnapshot& snapshot,
                                                    const std::optional<std::string>& startupError,
                                                    bool mdnsDaemonMissing) {
    if (startupError) {
        return {"無法啟動 Druvel", *startupError, warningSymbol, Tone::error};
    }
    if (snapshot.approval) {
        return {"等待你允許配對", "「" + snapshot.approval->clientName + "」要求配對", "hand.raised", Tone::attention};
    }
    if (const auto& connection = snapshot.connection) {
        using Phase = hostcore::ClientConnectionPhase;
        if (connection->phase.is<Phase::Recovering>()) {
            return {"重新連線中…", connection->clientName, "iphone.slash", Tone::attention};
        }
        if (connection->phase.is<Phase::Authenticating>()) {
            return {"正在連線到「" + connection->clientName + "」", std::nullopt, phoneSymbol, Tone::active};
        }
        return streaming(*connection);
    }
    using Listener = hostcore::HostListenerStatus;
    if (const auto* failed = std::get_if<Listener::Failed>(&snapshot.listener.value)) {
        return {"無法接受連線", failed->text, warningSymbol, Tone::error};
    }
    if (snapshot.listener.is<Listener::Stopped>()) {
        return {"已停止", std::nullopt, phoneSymbol, Tone::idle};
    }
    if (snapshot.listener.is<Listener::Starting>()) {
        return {"啟動中…", std::nullopt, phoneSymbol, Tone::idle};
    }
    if (snapshot.pairing.code) {
        return {"配對模式", "在 iPhone 上輸入這台電腦顯示的配對碼", "number.circle", Tone::attention};
    }
    if (mdnsDaemonMissing) {
        // The host runs and phones reach it by its address: the phone's symbol, as for a missing
        // ability, so that the tray tells this apart from a host that could not start.
        return {"iPhone 無法自動找到這台電腦", "請在 iPhone 上手動輸入這台電腦的位址，或啟動 avahi-daemon。",
                phoneSymbol, Tone::attention};
    }
    if (!snapshot.permissions.contains(HostPermissionState::screenRecording) ||
        !snapshot.permissions.contains(HostPermissionState::postEvents)) {
        return {"等待 iPhone 連線", "部分功能無法使用", phoneSymbol, Tone::attention};
    }
    std::optional<std::string> subtitle;
    if (snapshot.pairedPeers.empty()) {
        subtitle = "尚未配對任何裝置";
    }
    return {"等待 iPhone 連線", subtitle, phoneSymbol, Tone::idle};
}

} // namespace druvel::ui
