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
        c.purpose = "讓 iPhone 即時看到這台 Mac 的畫面。";
        c.steps = "按「要求權限」，或到「系統設定 › 隱私權與安全性 › 螢幕與系統錄音」打開 Druvel。";
    } else {
        c.icon = "cursorarrow.click.2";
        c.tint = ContentColor::blue;
        c.title = "輔助使用";
        c.purpose = "讓你在 iPhone 上的點擊、拖曳、捲動與打字能控制這台 Mac。";
        c.steps = "按「要求權限」，或到「系統設定 › 隱私權與安全性 › 輔助使用」打開 Druvel 的開關。";
    }
    c.granted = state.contains(hostcore::permissionState(permission));
    c.badgeText = c.granted ? "已允許" : "尚未允許";
    c.badgeSymbol = c.granted ? "checkmark.circle.fill" : "exclamationmark.circle.fill";
    c.badgeColor = c.granted ? ContentColor::green : ContentColor::orange;
    c.borderColor = c.granted ? ContentColor::green : ContentColor::primary;
    c.showsSteps = !c.granted;
    c.requestTitle = "要求權限";
    c.settingsTitle = "打開系統設定…";
    c.accessibleName = c.title + "：" + c.badgeText;
    return c;
}

} // namespace

PermissionContent PermissionContent::make(HostPermissionState state, bool hasDoneCallback, bool hasRelaunchCallback) {
    PermissionContent c;
    c.headerSymbol = "iphone.and.arrow.forward";
    c.title = "讓 iPhone 操作這台 Mac";
    c.intro = "Druvel 需要以下兩項 macOS 權限，才能把畫面即時傳到你的 iPhone，並把你在 iPhone 上的操作送回這台 Mac。";
    c.cards = {card(HostPermission::screenRecording, state), card(HostPermission::postEvents, state)};
    c.notes = {
        {"clock.arrow.circlepath",
         "macOS 15 起，系統會定期（目前約每月一次）再次請你確認是否允許 Druvel 錄製螢幕。這是 macOS "
         "的隱私保護機制，看到提示時選擇「允許」即可。"},
        {"arrow.clockwise", "允許「螢幕錄製」後，macOS 可能會要求結束並重新打開 Druvel 才會生效。"},
        {"lock.shield", "Druvel 只在 iPhone 連線期間擷取畫面與操作滑鼠鍵盤，資料只在你配對過的裝置之間加密傳輸。"},
    };

    const bool allGranted = state.contains(HostPermissionState::screenRecording | HostPermissionState::postEvents);
    if (allGranted) {
        c.footerText = "一切就緒，現在可以從 iPhone 連線了。";
        c.footerSymbol = "checkmark.seal.fill";
        c.footerColor = ContentColor::green;
        c.footerEmphasized = true;
    } else {
        c.footerText = "授權後狀態會自動更新。";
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
