#pragma once

#include "discovery/AnnouncedHostAddressStore.h"
#include "platform/PreferencesStore.h"

#include <memory>
#include <string>
#include <string_view>

namespace druvel::discovery {

// The remembered announced addresses in the preferences store, one key per host: keyPrefix followed
// by the fingerprint in lowercase hexadecimal. The value is the JSON text of the array of addresses
// ({"host","port","kind"} objects, our writer's compact form) held as a JSON string, the form the list
// takes wherever it is stored as data. Each operation is one read or one write of the store; no lock
// of its own.
class UserDefaultsAnnouncedHostAddressStore final : public AnnouncedHostAddressStore {
public:
    static constexpr std::string_view keyPrefix = "com.druvel.announcedAddresses.v1.";

    explicit UserDefaultsAnnouncedHostAddressStore(std::shared_ptr<platform::PreferencesStore> defaults);

    static std::string storageKey(const protocol::DeviceFingerprint& fingerprint);

    // A missing value, one that is not a string, or text that does not decode reads as empty.
    std::vector<protocol::HostAddress> addresses(const protocol::DeviceFingerprint& fingerprint) const override;
    // A list that cannot be encoded, or a store that cannot be written, leaves the previous value in
    // place, unreported.
    void save(const std::vector<protocol::HostAddress>& addresses,
              const protocol::DeviceFingerprint& fingerprint) override;
    void remove(const protocol::DeviceFingerprint& fingerprint) override;

private:
    std::shared_ptr<platform::PreferencesStore> defaults_;
};

} // namespace druvel::discovery
