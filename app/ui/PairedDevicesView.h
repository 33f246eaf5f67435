#pragma once

#include "app/ui/NoticeBanner.h"
#include "app/ui/PeerDateText.h"
#include "hostcore/HostSessionSnapshot.h"
#include "platform/Date.h"
#include "security/PairedPeer.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace druvel::ui {

class HostAppModel;

namespace pairedDevicesText {
inline constexpr std::string_view windowTitle = "Druvel 已配對裝置";
inline constexpr std::string_view placeholderTitle = "尚未配對任何裝置";
inline constexpr std::string_view placeholderSymbol = "iphone.slash";
inline constexpr std::string_view placeholderDescription = "用「配對新裝置…」把 iPhone 與這台電腦配對。";
inline constexpr std::string_view pairNewDevice = "配對新裝置…";
inline constexpr std::string_view footerNote = "移除後，該 iPhone 需要重新配對才能連線。";
inline constexpr std::string_view rowSymbol = "iphone";
inline constexpr std::string_view connectedBadge = "已連線";
inline constexpr std::string_view removeButton = "移除…";
inline constexpr std::string_view confirmRemove = "移除";
inline constexpr std::string_view cancel = "取消";
} // namespace pairedDevicesText

// Whether the peer is the device connected now: the connection's short fingerprint equals the
// peer's. A connection without a remote key (empty fingerprint) matches no peer.
bool isConnectedPeer(const std::optional<hostcore::ClientConnectionSnapshot>& connection,
                     const security::PairedPeer& peer);

// One device of the list as drawn. Texts are plain text, never interpreted as markup. The name is
// the peer text as shown everywhere (controls and direction overrides removed, at most 64 bytes);
// `peer` keeps the stored name as the device sent it.
struct PeerRow {
    security::PairedPeer peer;
    bool isConnected = false;
    std::string title;                 // the device name, cleaned for display
    std::optional<std::string> badge;  // "已連線" on the connected device only
    std::string symbol;                // "iphone", green when connected
    bool symbolHighlighted = false;
    // "配對於 <date>", with " · 上次連線 <relative>" when the device was connected before and is not now.
    std::string datesText;
    std::string fingerprintText;       // "指紋 " and the short fingerprint
    bool operator==(const PeerRow&) const = default;
};

// The list as drawn from one snapshot at one moment: the notice above it while one is shown, the
// rows in the peer store's order, or the placeholder when there are none (the footer with its note
// and button is always there).
struct PairedDevicesContent {
    std::optional<NoticeBanner> notice;
    std::vector<PeerRow> rows;
    bool showsPlaceholder = false;
    bool operator==(const PairedDevicesContent&) const = default;
};

// `showsLostPairingsNotice`: the model's notice that the list could not be read.
PairedDevicesContent pairedDevicesContent(const hostcore::HostSessionSnapshot& snapshot,
                                          const PeerDateText& dates, platform::Date now,
                                          bool showsLostPairingsNotice = false);

// The confirmation asked before a removal.
struct RemovalDialog {
    std::string title;
    std::string message;
    bool operator==(const RemovalDialog&) const = default;
};

// Title "移除「name」？" with the name cleaned as in the rows; the message warns of the immediate disconnection only when the device
// is the connected one. Nothing pending gives an empty title.
RemovalDialog removalDialog(const std::optional<security::PairedPeer>& pending,
                            const std::optional<hostcore::ClientConnectionSnapshot>& connection);

// The list's state and operations: which device's removal awaits confirmation, and what the
// buttons do. Each window (and the settings window's devices tab) has its own. Main thread only.
class PairedDevicesView {
public:
    PairedDevicesView(std::shared_ptr<HostAppModel> model, std::shared_ptr<const PeerDateText> dates);

    PairedDevicesContent content(platform::Date now) const;
    const std::optional<security::PairedPeer>& pendingRemoval() const { return pendingRemoval_; }
    bool showsDialog() const { return pendingRemoval_.has_value(); }
    RemovalDialog dialog() const;

    // "移除…" on a row.
    void requestRemoval(const security::PairedPeer& peer);
    // "移除" in the dialog: removes the pending device's key, then closes the dialog.
    void confirmRemoval();
    // "取消", Escape or the platform closing the dialog: closes it without calling anything.
    void dismissDialog();
    // Either "配對新裝置…" button.
    void openPairingWindow();
    // The notice's dismiss button: puts it away for the rest of the run.
    void dismissNotice();

    HostAppModel& model() { return *model_; }

private:
    std::shared_ptr<HostAppModel> model_;
    std::shared_ptr<const PeerDateText> dates_;
    std::optional<security::PairedPeer> pendingRemoval_;
};

} // namespace druvel::ui
