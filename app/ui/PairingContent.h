#pragma once

#include "app/ui/ContentStyle.h"
#include "hostcore/HostSessionSnapshot.h"
#include "platform/Date.h"

#include <cstdint>
#include <optional>
#include <string>

namespace druvel::ui {

class HostAppModel;

// The bar under the pairing code: how much of the code's validity is left.
struct CountdownBar {
    // Seconds between two redraws while the bar is on screen.
    static constexpr double redrawInterval = 0.5;
    // Below this many seconds left the bar turns orange.
    static constexpr double warningSeconds = 20;

    platform::Date deadline;
    double total = 0; // seconds; the bar is full at `total` seconds left or more

    struct Content {
        double remaining = 0;   // seconds with fraction, never negative
        double fraction = 0;    // 0 (empty) ... 1 (full)
        ContentColor color = ContentColor::accent;
        std::string text;       // "剩餘 0:20"

        bool operator==(const Content&) const = default;
    };

    // What the bar shows when drawn at `now`.
    Content content(platform::Date now) const;

    bool operator==(const CountdownBar&) const = default;
};

// Whole seconds left until `deadline`, rounded up; 0 once it has passed (and for a NaN date).
std::int64_t secondsLeft(platform::Date deadline, platform::Date now);

// What the pairing window shows for one snapshot at one moment: the texts, which of the three code
// panels, the symbols and colours, and which buttons exist and which keys they take.
struct PairingContent {
    static constexpr int width = 460;
    static constexpr int codePanelHeight = 150;
    // Seconds between two redraws of the lockout countdown.
    static constexpr double lockoutRedrawInterval = 1;
    // The code's full validity, the bar's `total`.
    static constexpr double codeLifetime = 120;
    static constexpr int countdownBarWidth = 260;

    enum class Panel : std::uint8_t { lockoutCountdown, codeDisplay, attemptDisplay };
    enum class Action : std::uint8_t { regenerateCode, close };

    // Header.
    std::string headerSymbol;  // "iphone.and.arrow.forward"
    std::string title;         // "配對新的 iPhone"
    std::string instruction;   // names the host

    Panel panel = Panel::attemptDisplay;

    // lockoutCountdown
    std::string lockoutSymbol;  // "lock.fill", orange
    std::string lockoutTitle;   // "嘗試次數過多"
    std::string lockoutText;    // "請於 5:00 後再試"

    // codeDisplay
    std::string codeText;           // "042 917"
    std::string codeAccessibleName; // "配對碼 0 4 2 9 1 7"
    std::optional<CountdownBar> bar;
    std::optional<CountdownBar::Content> barContent;

    // attemptDisplay: a symbol, or the indeterminate progress indicator when it is absent.
    std::optional<std::string> attemptSymbol;
    int attemptSymbolSize = 30;
    ContentColor attemptColor = ContentColor::secondary;
    std::string attemptLine;
    // The succeeded check mark bounces whenever this name changes.
    std::optional<std::string> bounceKey;

    // Status label under the panel; empty (and the label hidden) when it would repeat the header's
    // instruction or the panel's line.
    std::string statusText;
    std::string statusSymbol;
    ContentColor statusColor = ContentColor::secondary;

    // Action row.
    std::string note;
    bool showsRegenerate = false;
    std::string regenerateTitle; // "產生新配對碼"
    std::string closeTitle;      // "完成" or "關閉"
    bool closeIsDefault = false; // Return
    bool closeIsCancel = false;  // Escape

    // Seconds between redraws while this content is on screen; none when nothing counts down.
    std::optional<double> redrawInterval;

    static PairingContent make(const hostcore::HostSessionSnapshot& snapshot, platform::Date now);

    // The action a key triggers in this state: Return closes only when "完成" is shown, Escape only
    // when "關閉" is shown.
    std::optional<Action> actionForKey(WindowKey key) const;

    bool operator==(const PairingContent&) const = default;
};

// Carries out a button of the content as drawn: "產生新配對碼" reaches the model only while the
// button is shown, so a stale click cannot issue a code the window does not offer.
void perform(HostAppModel& model, const PairingContent& content, PairingContent::Action action);

} // namespace druvel::ui
