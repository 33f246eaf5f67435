#include "app/ui/PairedDevicesView.h"

#include "app/ui/HostAppModel.h"
#include "app/session/PeerText.h"
#include "security/Digests.h"

#include <utility>

namespace druvel::ui {

bool isConnectedPeer(const std::optional<hostcore::ClientConnectionSnapshot>& connection,
                     const security::PairedPeer& peer) {
    return connection.has_value() && !connection->fingerprint.empty() &&
           connection->fingerprint == security::shortFingerprint(peer.fingerprint.bytes);
}

PairedDevicesContent pairedDevicesContent(const hostcore::HostSessionSnapshot& snapshot,
                                          const PeerDateText& dates, platform::Date now,
                                          bool showsLostPairingsNotice) {
    PairedDevicesContent content;
    if (showsLostPairingsNotice) {
        content.notice = lostPairingsNotice();
    }
    content.showsPlaceholder = snapshot.pairedPeers.empty();
    for (const auto& peer : snapshot.pairedPeers) {
        PeerRow row;
        row.peer = peer;
        row.isConnected = isConnectedPeer(snapshot.connection, peer);
        row.title = session::sanitizedPeerText(peer.name);
        if (row.isConnected) {
            row.badge = std::string(pairedDevicesText::connectedBadge);
        }
        row.symbol = std::string(pairedDevicesText::rowSymbol);
        row.symbolHighlighted = row.isConnected;
        row.datesText = "配對於 " + dates.absolute(peer.pairedAt);
        // The connected device says only that it is connected (its badge), not when it last was.
        if (peer.lastSeen && !row.isConnected) {
            row.datesText += " · 上次連線 " + dates.relative(*peer.lastSeen, now);
        }
        row.fingerprintText = "指紋 " + security::shortFingerprint(peer.fingerprint.bytes);
        content.rows.push_back(std::move(row));
    }
    return content;
}

RemovalDialog removalDialog(const std::optional<security::PairedPeer>& pending,
                            const std::optional<hostcore::ClientConnectionSnapshot>& connection) {
    if (!pending) {
        return {};
    }
    const std::string name = session::sanitizedPeerText(pending->name);
    RemovalDialog dialog;
    dialog.title = "移除「" + name + "」？";
    dialog.message = isConnectedPeer(connection, *pending)
                         ? "「" + name + "」目前已連線，移除後會立即中斷。"
                         : std::string("之後需要重新配對才能從這支 iPhone 連線。");
    return dialog;
}

PairedDevicesView::PairedDevicesView(std::shared_ptr<HostAppModel> model,
                                     std::shared_ptr<const PeerDateText> dates)
    : model_(std::move(model)), dates_(std::move(dates)) {}

PairedDevicesContent PairedDevicesView::content(platform::Date now) const {
    return pairedDevicesContent(model_->snapshot().get(), *dates_, now, model_->lostPairingsNotice().get());
}

RemovalDialog PairedDevicesView::dialog() const {
    return removalDialog(pendingRemoval_, model_->snapshot().get().connection);
}

void PairedDevicesView::requestRemoval(const security::PairedPeer& peer) { pendingRemoval_ = peer; }

void PairedDevicesView::confirmRemoval() {
    // Taken out first: the removal may publish synchronously in a test, and the dialog is closed
    // by any of its buttons.
    auto pending = std::exchange(pendingRemoval_, std::nullopt);
    if (pending) {
        model_->removePairedPeer(pending->publicKey);
    }
}

void PairedDevicesView::dismissDialog() { pendingRemoval_.reset(); }

void PairedDevicesView::openPairingWindow() { model_->openPairingWindow(); }

void PairedDevicesView::dismissNotice() { model_->dismissLostPairingsNotice(); }

} // namespace druvel::ui
