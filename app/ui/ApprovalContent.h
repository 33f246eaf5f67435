#pragma once

#include "app/ui/ContentStyle.h"
#include "hostcore/PairingApprovalRequest.h"
#include "platform/Date.h"
#include "protocol/UUID.h"

#include <cstdint>
#include <optional>
#include <string>

namespace druvel::ui {

class HostAppModel;

// What the approval window shows for the pending request at one moment. Every text that came from
// the device is plain text with its controls and direction overrides removed, so a name can neither
// break the question onto a new line nor make "允許" and "拒絕" read the other way round.
struct ApprovalContent {
    static constexpr int width = 380;
    // Seconds between two redraws of the countdown while a request is shown.
    static constexpr double redrawInterval = 1;

    // Absent: the window shows only `emptyText`.
    std::optional<protocol::UUID> requestID;
    std::string emptyText;        // "沒有待處理的配對要求"

    std::string symbol;           // "iphone.gen3"
    std::string question;         // "允許「name」配對？"
    std::string explanation;
    std::optional<std::string> modelLine; // "裝置型號：…", left out for an empty model
    std::string fingerprintLine;  // "裝置指紋：…"
    std::int64_t secondsLeft = 0;
    std::string countdownText;    // "60 秒後自動拒絕"
    std::string denyTitle;        // "拒絕": the cancel action (Escape), focused first
    std::string allowTitle;       // "允許": no key at all, it needs a click

    static ApprovalContent make(const std::optional<hostcore::PairingApprovalRequest>& request,
                                platform::Date now);

    // The answer a key gives: Escape refuses; Return and Space never answer, so a keystroke meant
    // for another window cannot approve a device.
    std::optional<bool> answerForKey(WindowKey key) const;

    bool operator==(const ApprovalContent&) const = default;
};

// Answers the request the content was drawn for (allow true for "允許"); nothing without a request
// or without a controller.
void answer(HostAppModel& model, const ApprovalContent& content, bool allow);

} // namespace druvel::ui
