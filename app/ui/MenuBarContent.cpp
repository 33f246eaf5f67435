#include "app/ui/MenuBarContent.h"

#include "app/ui/HostAppModel.h"
#include "app/ui/InterfaceText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace druvel::ui {

namespace {

std::string decimal(std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string twoDigits(std::int64_t value) {
    std::string text = decimal(value);
    return text.size() < 2 ? "0" + text : text;
}

constexpr std::string_view unavailable = "—";

} // namespace

std::string elapsedText(platform::Date connectedAt, platform::Date now) {
    const double interval = now.sinceReferenceDate - connectedAt.sinceReferenceDate;
    std::int64_t seconds = 0;
    // Truncated toward zero; NaN and anything below one second read as zero, and an interval too
    // long for the counter stays at its largest value.
    if (interval >= 1) {
        seconds = interval >= static_cast<double>(std::numeric_limits<std::int64_t>::max())
                      ? std::numeric_limits<std::int64_t>::max()
                      : static_cast<std::int64_t>(interval);
    }
    if (seconds > 3599) {
        return decimal(seconds / 3600) + ":" + twoDigits(seconds / 60 % 60) + ":" + twoDigits(seconds % 60);
    }
    return decimal(seconds / 60) + ":" + twoDigits(seconds % 60);
}

std::string framesPerSecondText(double fps) {
    // As "%.0f" after rounding half away from zero, without the process locale.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::round(fps), std::chars_format::fixed, 0);
    return std::string(buffer, result.ptr) + " fps";
}

std::string_view toneColorName(HostStatusPresentation::Tone tone) {
    switch (tone) {
    case HostStatusPresentation::Tone::idle: return "secondary";
    case HostStatusPresentation::Tone::active: return "green";
    case HostStatusPresentation::Tone::attention: return "orange";
    case HostStatusPresentation::Tone::error: return "red";
    }
    return "secondary";
}

MenuBarLabel menuBarLabel(const HostStatusPresentation& status) {
    return MenuBarLabel{status.symbol, "Druvel：" + status.title};
}

std::string trayToolTip(const MenuBarLabel& label) {
    std::string out;
    out.reserve(label.accessibilityLabel.size());
    for (const char c : label.accessibilityLabel) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

ConnectionCard connectionCard(const hostcore::ClientConnectionSnapshot& connection,
                              const std::optional<protocol::LatencyReport>& latency, platform::Date now) {
    ConnectionCard card;
    card.symbol = "iphone";
    card.clientName = connection.clientName;
    card.secondLine = connection.activeDisplay ? "顯示器：" + connection.activeDisplay->name
                                               : connection.deviceModel;
    card.elapsed = elapsedText(connection.connectedAt, now);
    const bool running = connection.pipeline.is<hostcore::HostPipelineStatus::Running>();
    card.metrics = {
        Metric{"延遲", connection.stats ? millisecondsText(connection.stats->smoothedRTTMicroseconds)
                                       : std::string(unavailable)},
        Metric{"畫面", running ? framesPerSecondText(connection.sentFPS) : std::string(unavailable)},
        Metric{"傳輸", connection.stats ? bitrateText(connection.stats->sendBitrate)
                                       : std::string(unavailable)},
    };
    if (latency) {
        card.latencyLine = "端到端 p50 " + millisecondsText(latency->glassToGlassP50) + " · p95 " +
                           millisecondsText(latency->glassToGlassP95);
    }
    return card;
}

ApprovalBanner approvalBanner(const hostcore::PairingApprovalRequest& approval) {
    return ApprovalBanner{"hand.raised.fill", "「" + approval.clientName + "」要求配對", "查看"};
}

MenuBarContent menuBarContent(const hostcore::HostSessionSnapshot& snapshot,
                              const std::optional<std::string>& startupError, const MenuBarModelState& state,
                              platform::Date now) {
    MenuBarContent content;
    const HostStatusPresentation status =
        HostStatusPresentation::make(snapshot, startupError, state.mdnsDaemonMissing);
    content.header.colorName = std::string(toneColorName(status.tone));
    content.header.symbolPulses = status.tone == HostStatusPresentation::Tone::attention;
    content.header.hostLine = "Druvel · " + snapshot.hostName;
    content.header.status = status;
    if (snapshot.connection) {
        content.card = connectionCard(*snapshot.connection, snapshot.latestLatency, now);
    }
    if (snapshot.approval) {
        content.banner = approvalBanner(*snapshot.approval);
    }
    content.notices = state.notices;

    MenuRow pair{MenuRowID::pairNewDevice, "配對新裝置…", "plus.circle", {}, {}, {}, state.hasController};
    MenuRow paired{MenuRowID::pairedDevices, "已配對裝置", "iphone", {}, {}, {}, state.hasController};
    if (!snapshot.pairedPeers.empty()) {
        paired.detail = decimal(static_cast<std::int64_t>(snapshot.pairedPeers.size()));
    }
    MenuRow permissions{MenuRowID::permissions, "權限設定…", "lock.shield", {}, {}, {}, true};
    if (state.hasMissingPermissions) {
        permissions.badge = "需要處理";
    }
    content.firstGroup = {pair, paired, permissions};
    if (startupError && state.canRetryStart) {
        // The start failed (a keyring whose unlock was cancelled, say): it can be tried again here.
        content.firstGroup.insert(content.firstGroup.begin(),
                                  MenuRow{MenuRowID::retryStart, "再試一次", "arrow.clockwise", {}, {}, {}, true});
    }
    if (snapshot.connection) {
        content.firstGroup.push_back(MenuRow{MenuRowID::disconnect, "中斷連線", "xmark.circle", {}, {}, {}, true});
    }
    content.secondGroup = {
        MenuRow{MenuRowID::settings, "設定…", "gearshape", {}, {}, "⌘,", true},
        MenuRow{MenuRowID::debugPanel, "偵錯面板…", "waveform.path.ecg", {}, {}, {}, true},
        MenuRow{MenuRowID::quit, "結束 Druvel", "power", {}, {}, "⌘Q", true},
    };
    return content;
}

MenuBarController::MenuBarController(std::shared_ptr<HostAppModel> model, MenuBarCommands commands)
    : model_(std::move(model)), commands_(std::move(commands)) {}

HostStatusPresentation MenuBarController::status() const {
    return HostStatusPresentation::make(model_->snapshot().get(), model_->startupError().get(),
                                        model_->mdnsDaemonMissing().get());
}

MenuBarLabel MenuBarController::label() const { return menuBarLabel(status()); }

MenuBarContent MenuBarController::content(platform::Date now) const {
    MenuBarModelState state;
    state.hasController = model_->hasController();
    state.hasMissingPermissions = model_->hasMissingPermissions();
    state.canRetryStart = model_->canRetryStart();
    state.mdnsDaemonMissing = model_->mdnsDaemonMissing().get();
    state.notices = model_->notices();
    return menuBarContent(model_->snapshot().get(), model_->startupError().get(), state, now);
}

bool MenuBarController::activate(MenuRowID id) {
    const MenuBarContent current = content(platform::Date{});
    const MenuRow* row = nullptr;
    for (const auto* group : {&current.firstGroup, &current.secondGroup}) {
        for (const auto& candidate : *group) {
            if (candidate.id == id) {
                row = &candidate;
            }
        }
    }
    if (row == nullptr || !row->enabled) {
        return false;
    }
    switch (id) {
    case MenuRowID::retryStart: model_->retryStart(); break;
    case MenuRowID::pairNewDevice: model_->openPairingWindow(); break;
    case MenuRowID::pairedDevices: model_->openPairedDevicesWindow(); break;
    case MenuRowID::permissions: model_->openPermissionsWindow(); break;
    case MenuRowID::disconnect: model_->disconnectClient(); break;
    case MenuRowID::settings:
        if (commands_.showSettings) {
            commands_.showSettings();
        }
        break;
    case MenuRowID::debugPanel: model_->openDebugWindow(); break;
    case MenuRowID::quit:
        if (commands_.quit) {
            commands_.quit();
        }
        break;
    }
    return true;
}

bool MenuBarController::activateBanner() {
    if (!model_->snapshot().get().approval) {
        return false;
    }
    model_->openApprovalWindow();
    return true;
}

void MenuBarController::dismissNotice(NoticeKind kind) { model_->dismissNotice(kind); }

} // namespace druvel::ui
