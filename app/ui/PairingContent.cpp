#include "app/ui/PairingContent.h"

#include "app/session/PeerText.h"
#include "app/ui/HostAppModel.h"
#include "app/ui/InterfaceText.h"
#include "platform/Saturating.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

namespace druvel::ui {
namespace {

using Attempt = hostcore::PairingAttemptStatus;

// The attempt with every client name as it may be shown: a name is peer text.
Attempt shownAttempt(Attempt attempt) {
    std::visit(
        [](auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Attempt::Failed>) {
                if (value.clientName) {
                    value.clientName = session::sanitizedPeerText(*value.clientName);
                }
            } else if constexpr (requires { value.clientName; }) {
                value.clientName = session::sanitizedPeerText(value.clientName);
            }
        },
        attempt.value);
    return attempt;
}

double secondsBetween(platform::Date deadline, platform::Date now) {
    return deadline.sinceReferenceDate - now.sinceReferenceDate;
}

} // namespace

std::int64_t secondsLeft(platform::Date deadline, platform::Date now) {
    const double remaining = std::ceil(secondsBetween(deadline, now));
    return std::max<std::int64_t>(0, platform::clampToInteger<std::int64_t>(remaining));
}

CountdownBar::Content CountdownBar::content(platform::Date now) const {
    Content c;
    const double remaining = secondsBetween(deadline, now);
    c.remaining = remaining > 0 ? remaining : 0; // also turns NaN into 0
    c.fraction = total > 0 ? std::clamp(c.remaining / total, 0.0, 1.0) : 0.0;
    c.color = c.remaining < warningSeconds ? ContentColor::orange : ContentColor::accent;
    c.text = "剩餘 " + countdownText(secondsLeft(deadline, now));
    return c;
}

PairingContent PairingContent::make(const hostcore::HostSessionSnapshot& snapshot, platform::Date now) {
    hostcore::PairingWindowSnapshot pairing = snapshot.pairing;
    pairing.attempt = shownAttempt(pairing.attempt);
    const Attempt& attempt = pairing.attempt;

    PairingContent c;
    c.headerSymbol = "iphone.and.arrow.forward";
    c.title = "配對新的 iPhone";
    c.instruction = "在 iPhone 上打開 Druvel，選擇「" + snapshot.hostName + "」，然後輸入下面的配對碼。";

    if (pairing.lockedOutUntil) {
        c.panel = Panel::lockoutCountdown;
        c.lockoutSymbol = "lock.fill";
        c.lockoutTitle = "嘗試次數過多";
        c.lockoutText = "請於 " + countdownText(secondsLeft(*pairing.lockedOutUntil, now)) + " 後再試";
        c.redrawInterval = lockoutRedrawInterval;
    } else if (pairing.code) {
        c.panel = Panel::codeDisplay;
        c.codeText = pairingCodeText(pairing.code->value);
        c.codeAccessibleName = "配對碼";
        for (char digit : c.codeText) {
            if (digit != ' ') {
                c.codeAccessibleName += ' ';
                c.codeAccessibleName += digit;
            }
        }
        if (pairing.expiresAt) {
            c.bar = CountdownBar{*pairing.expiresAt, codeLifetime};
            c.barContent = c.bar->content(now);
            c.redrawInterval = CountdownBar::redrawInterval;
        }
    } else {
        c.panel = Panel::attemptDisplay;
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, Attempt::InProgress>) {
                    c.attemptLine = "「" + value.clientName + "」正在配對…";
                } else if constexpr (std::is_same_v<T, Attempt::AwaitingApproval>) {
                    c.attemptSymbol = "hand.raised.fill";
                    c.attemptColor = ContentColor::orange;
                    c.attemptLine = "請在提示視窗中允許「" + value.clientName + "」";
                } else if constexpr (std::is_same_v<T, Attempt::Succeeded>) {
                    c.attemptSymbol = "checkmark.circle.fill";
                    c.attemptSymbolSize = 40;
                    c.attemptColor = ContentColor::green;
                    c.attemptLine = "已配對「" + value.clientName + "」";
                    c.bounceKey = value.clientName;
                } else if constexpr (std::is_same_v<T, Attempt::Expired>) {
                    c.attemptSymbol = "clock.badge.xmark";
                    c.attemptLine = "配對碼已過期";
                } else {
                    c.attemptSymbol = "number.circle";
                    c.attemptLine = "沒有有效的配對碼";
                }
            },
            attempt.value);
    }

    // The status line says what the header and the panel do not: while waiting for a device with
    // no failure to report, it would give the header's instruction a second time, and once the code
    // expired, the panel's "配對碼已過期" again; then there is no status line.
    const bool repeatsTheWindow =
        attempt.is<Attempt::Expired>() || (attempt.is<Attempt::WaitingForDevice>() && !pairing.lastFailure);
    if (!repeatsTheWindow) {
        c.statusText = pairingAttemptText(pairing);
    }
    if (attempt.is<Attempt::Succeeded>()) {
        c.statusSymbol = "checkmark.circle.fill";
        c.statusColor = ContentColor::green;
    } else if (attempt.is<Attempt::Failed>() ||
               (attempt.is<Attempt::WaitingForDevice>() && pairing.lastFailure)) {
        c.statusSymbol = "exclamationmark.triangle.fill";
        c.statusColor = ContentColor::orange;
    } else {
        c.statusSymbol = "info.circle";
        c.statusColor = ContentColor::secondary;
    }

    c.note = "配對碼只能使用一次。連續失敗 5 次會暫停配對 5 分鐘。";
    c.regenerateTitle = "產生新配對碼";
    c.showsRegenerate = !pairing.code && !pairing.lockedOutUntil &&
                        (attempt.is<Attempt::Failed>() || attempt.is<Attempt::WaitingForDevice>() ||
                         attempt.is<Attempt::Expired>());
    const bool succeeded = attempt.is<Attempt::Succeeded>();
    c.closeTitle = succeeded ? "完成" : "關閉";
    c.closeIsDefault = succeeded;
    c.closeIsCancel = !succeeded;
    return c;
}

std::optional<PairingContent::Action> PairingContent::actionForKey(WindowKey key) const {
    if ((key == WindowKey::returnKey && closeIsDefault) || (key == WindowKey::escape && closeIsCancel)) {
        return Action::close;
    }
    return std::nullopt;
}

void perform(HostAppModel& model, const PairingContent& content, PairingContent::Action action) {
    switch (action) {
    case PairingContent::Action::regenerateCode:
        if (content.showsRegenerate) {
            model.regeneratePairingCode();
        }
        return;
    case PairingContent::Action::close:
        model.closePairingWindow();
        return;
    }
}

} // namespace druvel::ui
