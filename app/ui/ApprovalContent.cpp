#include "app/ui/ApprovalContent.h"

#include "app/session/PeerText.h"
#include "app/ui/HostAppModel.h"
#include "app/ui/PairingContent.h"

#include <charconv>

namespace druvel::ui {

ApprovalContent ApprovalContent::make(const std::optional<hostcore::PairingApprovalRequest>& request,
                                      platform::Date now) {
    ApprovalContent c;
    c.emptyText = "沒有待處理的配對要求";
    c.denyTitle = "拒絕";
    c.allowTitle = "允許";
    if (!request) {
        return c;
    }
    c.requestID = request->id;
    c.symbol = "iphone.gen3";
    c.question = "允許「" + session::sanitizedPeerText(request->clientName) + "」配對？";
    c.explanation = "只有在你的 iPhone 正顯示「請在 Mac 上按允許」時才按「允許」。如果 iPhone "
                    "顯示錯誤，或你沒有正在配對，請按「拒絕」。";
    if (!request->deviceModel.empty()) {
        c.modelLine = "裝置型號：" + session::sanitizedPeerText(request->deviceModel);
    }
    c.fingerprintLine = "裝置指紋：" + session::sanitizedPeerText(request->fingerprint);
    c.secondsLeft = ui::secondsLeft(request->deadline, now);
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, c.secondsLeft);
    (void)error; // 24 characters hold every 64-bit integer
    c.countdownText = std::string(digits, end) + " 秒後自動拒絕";
    return c;
}

std::optional<bool> ApprovalContent::answerForKey(WindowKey key) const {
    if (requestID && key == WindowKey::escape) {
        return false;
    }
    return std::nullopt;
}

void answer(HostAppModel& model, const ApprovalContent& content, bool allow) {
    if (content.requestID) {
        model.resolveApproval(*content.requestID, allow);
    }
}

} // namespace druvel::ui
