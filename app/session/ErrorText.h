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

} // namespace druvel::session
