#include "app/session/ErrorText.h"

#include "hostcore/ScreenCaptureError.h"
#include "security/IdentityStoreError.h"
#include "security/KeychainError.h"
#include "security/LibsecretSecItemApi.h"
#include "security/SecItemApi.h"
#include "transport/ListenerError.h"

#include <string_view>

namespace druvel::session {
namespace {

std::string keychainText(const security::KeychainError& error) {
    using security::KeychainError;
    using security::LibsecretSecItemApi;
    if (error.errorCase() == KeychainError::Case::duplicateItem) {
        return "鑰匙圈裡已經有同一筆資料。";
    }
    switch (error.status()) {
    case LibsecretSecItemApi::serviceUnavailable:
        return "工作階段匯流排上沒有 Secret Service 回應。請啟動 gnome-keyring（或其他 Secret Service）後再打開 Druvel。";
    case LibsecretSecItemApi::interactionNotAllowed:
        return "鑰匙圈已鎖定，也無法要求解鎖。請先解鎖登入鑰匙圈再試一次。";
    case LibsecretSecItemApi::userCanceled:
        return "鑰匙圈仍然鎖定：解鎖已取消。請再試一次，並在解鎖視窗輸入登入鑰匙圈的密碼。";
    case LibsecretSecItemApi::unlockPromptPending:
        return "鑰匙圈的解鎖視窗還在等待回答。在那個視窗輸入登入鑰匙圈的密碼後，Druvel 就會啟動。";
    case LibsecretSecItemApi::invalidParameters:
        return "鑰匙圈不接受這筆資料的名稱。";
    case security::secItemStatus::itemNotFound:
        return "鑰匙圈裡找不到這筆資料。";
    default:
        return "鑰匙圈回報了無法處理的錯誤（狀態 " + std::to_string(error.status()) + "）。";
    }
}

std::string listenerText(const transport::ListenerError& error) {
    switch (error.errorCase()) {
    case transport::ListenerError::Case::failed:
        return "UDP 連接埠無法使用（" + error.text() + "）。";
    case transport::ListenerError::Case::alreadyStarted:
        return "已經在監聽。";
    case transport::ListenerError::Case::invalidPort:
        return "連接埠無效。";
    }
    return error.description();
}

} // namespace

std::string insideParentheses(const std::string& text) {
    static constexpr std::string_view fullStop = "。";
    std::string_view inner = text;
    while (inner.ends_with(fullStop)) {
        inner.remove_suffix(fullStop.size());
    }
    return "（" + std::string(inner) + "）";
}

std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const security::KeychainError& e) {
        return keychainText(e);
    } catch (const security::IdentityStoreError&) {
        return "鑰匙圈裡的身分金鑰已損壞，無法使用。";
    } catch (const hostcore::ScreenCaptureError& e) {
        return e.localizedDescription();
    } catch (const transport::ListenerError& e) {
        return listenerText(e);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "發生未知的錯誤。";
    }
}

} // namespace druvel::session
