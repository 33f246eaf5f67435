#pragma once

#include <cstdint>
#include <string>

namespace druvel::ui {

// What a notice tells of; each is dismissed on its own.
enum class NoticeKind : std::uint8_t {
    lostPairings,
    settingsReset,
};

// A notice drawn above a window's content (the menu's, the paired devices', the settings') until
// the person dismisses it or what it tells of is over.
struct NoticeBanner {
    NoticeKind kind = NoticeKind::lostPairings;
    std::string symbol;       // drawn orange
    std::string text;
    std::string dismissText;  // the button that puts it away for the rest of the run
    bool operator==(const NoticeBanner&) const = default;
};

// The list of paired devices could not be read and was set aside: the phones paired before must
// pair again. Shown until a phone pairs again or the person dismisses it.
inline NoticeBanner lostPairingsNotice() {
    return NoticeBanner{NoticeKind::lostPairings, "exclamationmark.triangle",
                        "已配對裝置清單無法讀取，iPhone 需要重新配對。", "知道了"};
}

// The preferences file could not be read and was set aside: every setting is back to its default,
// whatever it was before (the old values cannot be read), so clipboard sync is on. Shown until the
// person dismisses it.
inline NoticeBanner settingsResetNotice() {
    return NoticeBanner{NoticeKind::settingsReset, "exclamationmark.triangle",
                        "設定檔損毀，已回到預設值：剪貼簿同步已開啟。", "知道了"};
}

} // namespace druvel::ui
