#pragma once

#include "security/KeychainItemStorage.h"
#include "security/SecItemApi.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace druvel::security {

// KeychainItemStorage over a SecItemApi. Every item it writes is a generic password that is never
// synchronised and is readable after the first unlock on this device only.
//
// In `automatic` mode the first operation probes once (a delete of a probe item in the
// data-protection keychain) to find out which keychain is usable: a missing-entitlement answer
// selects `legacyFileBased`, every other answer `dataProtection`. The resolved mode is kept for the
// life of the storage. Nothing else is cached: every operation goes to the item API.
class SecItemKeychainStorage final : public KeychainItemStorage {
public:
    enum class Mode { automatic, dataProtection, legacyFileBased };

    static constexpr const char* probeService = "com.druvel.keychain-probe";
    static constexpr const char* probeAccount = "probe";

    // The access group is sent only in dataProtection mode.
    SecItemKeychainStorage(std::shared_ptr<SecItemApi> api, Mode mode,
                           std::optional<std::string> accessGroup = std::nullopt);

    // The mode now held, without probing: the configured one, or the resolved one once an automatic
    // storage has run its first operation.
    Mode currentMode() const;

    std::optional<Bytes> read(const std::string& service, const std::string& account) override;
    void add(const std::string& service, const std::string& account, ByteView bytes) override;
    void upsert(const std::string& service, const std::string& account, ByteView bytes) override;
    void deleteItem(const std::string& service, const std::string& account) override;

private:
    Mode resolveMode();
    SecItemQuery baseQuery(const std::string& service, const std::string& account, Mode mode) const;

    std::shared_ptr<SecItemApi> api_;
    const std::optional<std::string> accessGroup_;
    mutable std::mutex modeLock_;
    Mode resolvedMode_;
};

} // namespace druvel::security
