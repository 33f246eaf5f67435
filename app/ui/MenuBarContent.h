#pragma once

#include "app/ui/HostStatusPresentation.h"
#include "app/ui/NoticeBanner.h"
#include "hostcore/HostSessionSnapshot.h"
#include "platform/Date.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace druvel::ui {

class HostAppModel;

// "m:ss" below an hour, "h:mm:ss" from an hour on, of the whole seconds from the connection to now;
// a connection date in the future (after a clock change) reads "0:00".
std::string elapsedText(platform::Date connectedAt, platform::Date now);

// Frames per second rounded half away from zero, "30 fps".
std::string framesPerSecondText(double fps);

// The colour a tone is drawn in: "secondary", "green", "orange" or "red".
std::string_view toneColorName(HostStatusPresentation::Tone tone);

// The tray item: one symbol, and "Druvel：" with the status title as its accessible name.
struct MenuBarLabel {
    std::string symbol;
    std::string accessibilityLabel;
    bool operator==(const MenuBarLabel&) const = default;
};
MenuBarLabel menuBarLabel(const HostStatusPresentation& status);

// The tray's tooltip: the label's accessible name with "&", "<", ">" and quotes escaped, since the
// tray may read the tooltip as markup and the title can hold a device's name.
std::string trayToolTip(const MenuBarLabel& label);

struct StatusHeader {
    HostStatusPresentation status;
    std::string hostLine;       // "Druvel · " and the host name
    std::string colorName;      // the tone's colour, for the symbol and its circle
    bool symbolPulses = false;  // only while the tone is attention
    bool operator==(const StatusHeader&) const = default;
};

struct Metric {
    std::string label;
    std::string value;
    bool operator==(const Metric&) const = default;
};

struct ConnectionCard {
    std::string symbol;                      // "iphone"
    std::string clientName;
    std::string secondLine;                  // "顯示器：" and the display name, else the device model
    std::string elapsed;                     // refreshed every second while the card is shown
    std::array<Metric, 3> metrics;           // "延遲", "畫面", "傳輸"
    std::optional<std::string> latencyLine;  // "端到端 p50 … · p95 …" with a latency report
    bool operator==(const ConnectionCard&) const = default;
};
ConnectionCard connectionCard(const hostcore::ClientConnectionSnapshot& connection,
                              const std::optional<protocol::LatencyReport>& latency, platform::Date now);

struct ApprovalBanner {
    std::string symbol;      // "hand.raised.fill", orange
    std::string text;        // "「name」要求配對"
    std::string actionText;  // "查看"
    bool operator==(const ApprovalBanner&) const = default;
};
ApprovalBanner approvalBanner(const hostcore::PairingApprovalRequest& approval);

enum class MenuRowID : std::uint8_t {
    retryStart,
    pairNewDevice,
    pairedDevices,
    permissions,
    disconnect,
    settings,
    debugPanel,
    quit,
};

struct MenuRow {
    MenuRowID id = MenuRowID::pairNewDevice;
    std::string title;
    std::string symbol;
    std::optional<std::string> detail;
    std::optional<std::string> badge;
    std::optional<std::string> shortcut;  // as shown: "⌘," or "⌘Q"
    bool enabled = true;
    bool operator==(const MenuRow&) const = default;
};

// The menu window's content at one moment: the header, the card while a client is connected, the
// banner while an approval waits, the notices shown, then the two row groups.
struct MenuBarContent {
    StatusHeader header;
    std::optional<ConnectionCard> card;
    std::optional<ApprovalBanner> banner;
    std::vector<NoticeBanner> notices;
    std::vector<MenuRow> firstGroup;
    std::vector<MenuRow> secondGroup;
    bool operator==(const MenuBarContent&) const = default;
};

// What the application model knows beside the controller's snapshot and the start-up error.
struct MenuBarModelState {
    bool hasController = false;
    bool hasMissingPermissions = false;
    // A failed start can be tried again from the menu ("再試一次").
    bool canRetryStart = false;
    bool mdnsDaemonMissing = false;
    std::vector<NoticeBanner> notices;
};

MenuBarContent menuBarContent(const hostcore::HostSessionSnapshot& snapshot,
                              const std::optional<std::string>& startupError, const MenuBarModelState& state,
                              platform::Date now);

// The menu window's commands. Settings and quit belong to the application, not the model.
struct MenuBarCommands {
    std::function<void()> showSettings;
    std::function<void()> quit;
};

// The tray's view of the model: builds the label and content from its current state and carries
// out a row's or the banner's command. A row that is not shown or not enabled does nothing.
class MenuBarController {
public:
    MenuBarController(std::shared_ptr<HostAppModel> model, MenuBarCommands commands);

    HostStatusPresentation status() const;
    MenuBarLabel label() const;
    MenuBarContent content(platform::Date now) const;

    // True when the row was shown and enabled and its command ran.
    bool activate(MenuRowID row);
    // The approval banner: opens or brings forward the approval window while one waits.
    bool activateBanner();
    // A notice's dismiss button: puts that notice away for the rest of the run.
    void dismissNotice(NoticeKind kind);

    HostAppModel& model() { return *model_; }

private:
    std::shared_ptr<HostAppModel> model_;
    MenuBarCommands commands_;
};

} // namespace druvel::ui
