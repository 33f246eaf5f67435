#pragma once

#include <string>

namespace druvel::ui {

// A notice drawn above a window's content (the menu's, the paired devices') until the person
// dismisses it or what it tells of is over.
struct NoticeBanner {
    std::string symbol;       // drawn orange
    std::string text;
    std::string dismissText;  // the button that puts it away for the rest of the run
    bool operator==(const NoticeBanner&) const = default;
};

// The list of paired devices could not be read and was set aside: the phones paired before must
// pair again. Shown until a phone pairs again or the person dismisses it.
inline NoticeBanner lostPairingsNotice() {
    return NoticeBanner{"exclamationmark.triangle", "已配對裝置清單無法讀取，iPhone 需要重新配對。",
                        "知道了"};
}

} // namespace druvel::ui
