#pragma once

#include "app/ui/ContentStyle.h"
#include "hostcore/HostPermission.h"
#include "protocol/HostPermissionState.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace druvel::ui {

// What the permissions window shows for one permission state and the callbacks its host gave.
struct PermissionContent {
    static constexpr int width = 540;

    // One ability's card. Its steps and its button exist only while it is missing. There is no
    // settings page to open on this desktop: the X server either grants an ability or not.
    struct Card {
        hostcore::HostPermission permission = hostcore::HostPermission::screenRecording;
        std::string icon;
        ContentColor tint = ContentColor::red;
        std::string title;
        std::string purpose;
        std::string steps;
        bool granted = false;
        std::string badgeText;      // "可以使用" or "無法使用"
        std::string badgeSymbol;
        ContentColor badgeColor = ContentColor::orange;
        ContentColor borderColor = ContentColor::primary; // green once granted
        bool showsSteps = false;
        std::string requestTitle;   // "重新檢查"
        std::string accessibleName; // "螢幕錄製：可以使用"

        bool operator==(const Card&) const = default;
    };

    struct Note {
        std::string symbol;
        std::string text;

        bool operator==(const Note&) const = default;
    };

    std::string headerSymbol;
    std::string title;
    std::string intro;
    std::array<Card, 2> cards; // screen recording, then accessibility
    std::vector<Note> notes;

    std::string footerText;
    std::string footerSymbol;
    ContentColor footerColor = ContentColor::secondary;
    bool footerEmphasized = false; // the ready message is larger and medium weight

    // "重新啟動 Druvel": only with a relaunch callback and while screen recording is missing (it may
    // be granted in the settings but take effect only in a new process).
    bool showsRelaunch = false;
    std::string relaunchTitle;
    // "完成" once all is granted, else "稍後再說"; none without a done callback.
    std::optional<std::string> doneTitle;
    bool doneIsDefault = false; // "完成" takes Return; "稍後再說" takes no key

    // `hostNotStarted`: the host could not start, so no phone can connect whatever the abilities;
    // the footer then says so instead of the ready message.
    static PermissionContent make(protocol::HostPermissionState state, bool hasDoneCallback, bool hasRelaunchCallback,
                                  bool hostNotStarted = false);

    // Return triggers the done callback only while "完成" is shown.
    bool returnTriggersDone() const { return doneIsDefault; }

    bool operator==(const PermissionContent&) const = default;
};

} // namespace druvel::ui
