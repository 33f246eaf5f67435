#pragma once

#include "security/IdentityStoreError.h"
#include "security/KeychainIdentityStore.h"

#include <exception>
#include <optional>
#include <string>

namespace druvel::session {

// The text of a caught error as a person reads it in event lines, the menu and the windows: a
// sentence in Traditional Chinese for the errors the host knows (the keyring's, screen capture's,
// the listener's), never a case name with a status number; any other error's what(), and a
// sentence of its own for something that is not an exception. The debug form of an error stays in the log.
std::string errorText(const std::exception_ptr& error);

// A text put in full-width parentheses inside a sentence of its own: "（…）". A text that is a
// sentence ends with 。, which the enclosing sentence already gives: it is dropped, so that the
// whole ends once ("無法儲存配對資料（請啟動 gnome-keyring 後再打開 Druvel）。").
std::string insideParentheses(const std::string& text);

// The line the host prints on standard error before it stops with status 1, when its start-up
// failed because this computer's identity item is there but cannot be read; none for any other
// error. Such a host must not run on: a new identity in place of the item would silently unpair
// every phone, so the item is left as it is and the user decides.
inline std::optional<std::string> unreadableIdentityLine(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const security::IdentityStoreError&) {
        return std::string("druvel-host: this computer's identity key in the keyring (service \"") +
               security::KeychainIdentityStore::defaultService + "\", account \"" +
               security::KeychainIdentityStore::defaultAccount +
               "\") cannot be read, and the host stops rather than replace it with a new identity, which would "
               "unpair every phone. Restore the item, or remove it to start with a new identity (phones must then "
               "pair again): secret-tool clear service " +
               security::KeychainIdentityStore::defaultService + " account " +
               security::KeychainIdentityStore::defaultAccount + " (secret-tool is in the libsecret-tools package).";
    } catch (...) {
        return std::nullopt;
    }
}

// What the window shown before that stop says (a host started at login has no terminal for the
// line): the same advice in the interface's words, with the command on a line of its own, as it is
// typed.
inline std::string unreadableIdentitySentence() {
    const std::string service = security::KeychainIdentityStore::defaultService;
    const std::string account = security::KeychainIdentityStore::defaultAccount;
    return "無法讀取鑰匙圈裡這台電腦的身分金鑰（服務 " + service + "，帳號 " + account +
           "）。Druvel 不會用新的身分取代它，因為那會讓每一支 iPhone 都失去配對，所以現在停止。"
           "請還原這筆資料；或移除它，以新的身分啟動（之後 iPhone 需要重新配對）：\n"
           "secret-tool clear service " +
           service + " account " + account + "\n（secret-tool 在 libsecret-tools 套件裡。）";
}

} // namespace druvel::session
