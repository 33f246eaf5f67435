#include "app/ui/PermissionContent.h"

namespace druvel::ui {

using hostcore::HostPermission;
using protocol::HostPermissionState;

namespace {

PermissionContent::Card card(HostPermission permission, HostPermissionState state) {
    PermissionContent::Card c;
    c.permission = permission;
    if (permission == HostPermission::screenRecording) {
        c.icon = "rectangle.dashed.badge.record";
        c.tint = ContentColor::red;
        c.title = "螢幕錄製";
        c.purpose = "讓 iPhone 即時看到這台電腦的畫面。Druvel 從 X 伺服器讀取螢幕畫面。";
        c.steps = "目前無法從 X 伺服器讀取畫面。請登入 X11 工作階段後再打開 Druvel；Wayland 工作階段不支援。";
    } else {
        c.icon = "cursorarrow.click.2";
        c.tint = ContentColor::blue;
        c.title = "模擬輸入";
        c.purpose = "讓你在 iPhone 上的點擊、拖曳、捲動與打字能控制這台電腦。Druvel 透過 X 伺服器的 XTEST 送出滑鼠與鍵盤事件。";
        c.steps = "目前的 X 伺服器沒有 XTEST。請登入 X11 工作階段後再打開 Druvel；Wayland 工作階段不支援。";
    }
    c.granted = state.contains(hostcore::permissionState(permission));
    // Nothing on this desktop is allowed or refused by the user: the X server offers the ability or
    // it does not, so the badge says whether it can be used.
    c.badgeText = c.granted ? "可以使用" : "無法使用";
    c.badgeSymbol = c.granted ? "checkmark.circle.fill" : "exclamationmark.circle.fill";
    c.badgeColor = c.granted ? ContentColor::green : ContentColor::orange;
    c.borderColor = c.granted ? ContentColor::green : ContentColor::primary;
    c.showsSteps = !c.granted;
    c.requestTitle = "重新檢查";
    c.accessibleName = c.title + "：" + c.badgeText;
    return c;
}

} // namespace

PermissionContent PermissionContent::make(HostPermissionState state, bool hasDoneCallback, bool hasRelaunchCallback,
                                          bool hostNotStarted) {
    PermissionContent c;
    c.headerSymbol = "iphone.and.arrow.forward";
    c.title = "讓 iPhone 操作這台電腦";
    c.intro = "Druvel 需要 X11 桌面的以下兩項能力，才能把畫面即時傳到你的 iPhone，並把你在 iPhone 上的操作送回這台電腦。";
    c.cards = {card(HostPermission::screenRecording, state), card(HostPermission::postEvents, state)};
    c.notes = {
        {"info.circle", "兩項都由這台電腦的 X 伺服器提供，不需要另外授權；只要在 X11 工作階段中執行 Druvel 即可。"},
        {"arrow.clockwise", "使用 Wayland 工作階段時，請登出後在登入畫面改選 X11（Xorg）工作階段，再重新打開 Druvel。"},
        {"lock.shield", "Druvel 只在 iPhone 連線期間擷取畫面與操作滑鼠鍵盤，資料只在你配對過的裝置之間加密傳輸。"},
    };

    const bool allGranted = state.contains(HostPermissionState::screenRecording | HostPermissionState::postEvents);
    if (hostNotStarted) {
        // The menu says why and offers to try again; this window must not call it ready.
        c.footerText = "Druvel 沒有啟動，iPhone 還無法連線：請從選單再試一次。";
        c.footerSymbol = "exclamationmark.triangle";
        c.footerColor = ContentColor::orange;
    } else if (allGranted) {
        c.footerText = "一切就緒，現在可以從 iPhone 連線了。";
        c.footerSymbol = "checkmark.seal.fill";
        c.footerColor = ContentColor::green;
        c.footerEmphasized = true;
    } else {
        c.footerText = "可以使用後，狀態會自動更新。";
        c.footerSymbol = "arrow.triangle.2.circlepath";
        c.footerColor = ContentColor::secondary;
    }
    c.relaunchTitle = "重新啟動 Druvel";
    c.showsRelaunch = hasRelaunchCallback && !state.contains(HostPermissionState::screenRecording);
    if (hasDoneCallback) {
        c.doneTitle = allGranted ? "完成" : "稍後再說";
        c.doneIsDefault = allGranted;
    }
    return c;
}

} // namespace druvel::ui
