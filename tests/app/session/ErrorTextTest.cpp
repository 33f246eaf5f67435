#include "app/session/ErrorText.h"

#include "hostcore/ScreenCaptureError.h"
#include "security/IdentityStoreError.h"
#include "security/KeychainError.h"
#include "security/LibsecretSecItemApi.h"
#include "transport/ListenerError.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace druvel::session {
namespace {

using security::KeychainError;
using security::LibsecretSecItemApi;

// What a person reads of an error is a sentence, never the error's case name with a status number.
TEST(ErrorTextTest, KnownErrorsReadAsSentences) {
    struct Case {
        std::exception_ptr error;
        std::string text;
    };
    const std::vector<Case> cases{
        {std::make_exception_ptr(KeychainError::unexpectedStatus(LibsecretSecItemApi::serviceUnavailable)),
         "工作階段匯流排上沒有 Secret Service 回應。請啟動 gnome-keyring（或其他 Secret Service）後再打開 Druvel。"},
        {std::make_exception_ptr(KeychainError::unexpectedStatus(LibsecretSecItemApi::interactionNotAllowed)),
         "鑰匙圈已鎖定，也無法要求解鎖。請先解鎖登入鑰匙圈再試一次。"},
        // The person cancelled the prompt, which is not the same as a keyring that cannot ask; a
        // prompt still up at the deadline may still be answered.
        {std::make_exception_ptr(KeychainError::unexpectedStatus(LibsecretSecItemApi::userCanceled)),
         "鑰匙圈仍然鎖定：解鎖已取消。請再試一次，並在解鎖視窗輸入登入鑰匙圈的密碼。"},
        {std::make_exception_ptr(KeychainError::unexpectedStatus(LibsecretSecItemApi::unlockPromptPending)),
         "鑰匙圈的解鎖視窗還在等待回答。在那個視窗輸入登入鑰匙圈的密碼後，Druvel 就會啟動。"},
        {std::make_exception_ptr(KeychainError::unexpectedStatus(LibsecretSecItemApi::invalidParameters)),
         "鑰匙圈不接受這筆資料的名稱。"},
        {std::make_exception_ptr(KeychainError::unexpectedStatus(-25300)), "鑰匙圈裡找不到這筆資料。"},
        {std::make_exception_ptr(KeychainError::duplicateItem()), "鑰匙圈裡已經有同一筆資料。"},
        {std::make_exception_ptr(KeychainError::unexpectedStatus(-4)), "鑰匙圈回報了無法處理的錯誤（狀態 -4）。"},
        {std::make_exception_ptr(security::IdentityStoreError::corruptStoredKey()),
         "鑰匙圈裡的身分金鑰已損壞，無法使用。"},
        {std::make_exception_ptr(hostcore::ScreenCaptureError::displayNotFound(protocol::DisplayID{3})),
         "找不到要擷取的螢幕（顯示器 3），可能已中斷連接。"},
        {std::make_exception_ptr(transport::ListenerError::failed("Address already in use")),
         "UDP 連接埠無法使用（Address already in use）。"},
        {std::make_exception_ptr(std::runtime_error("the system's own text")), "the system's own text"},
        {std::make_exception_ptr(42), "發生未知的錯誤。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorText(c.error), c.text);
    }
}

// A text put in parentheses inside a sentence loses the full stop that the sentence gives again.
TEST(ErrorTextTest, ATextInParenthesesEndsItsSentenceOnce) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"磁碟已滿", "（磁碟已滿）"},
        {"請啟動 gnome-keyring（或其他 Secret Service）後再打開 Druvel。",
         "（請啟動 gnome-keyring（或其他 Secret Service）後再打開 Druvel）"},
        {"兩句。第二句。", "（兩句。第二句）"},
        {"", "（）"},
    };
    for (const auto& [text, wrapped] : cases) {
        EXPECT_EQ(insideParentheses(text), wrapped);
    }
}

} // namespace
} // namespace druvel::session
