#include "discovery/UserDefaultsAnnouncedHostAddressStore.h"

#include "discovery/BonjourTXT.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"

#include <exception>
#include <system_error>
#include <utility>

namespace druvel::discovery {

UserDefaultsAnnouncedHostAddressStore::UserDefaultsAnnouncedHostAddressStore(
    std::shared_ptr<platform::PreferencesStore> defaults)
    : defaults_(std::move(defaults)) {}

std::string UserDefaultsAnnouncedHostAddressStore::storageKey(const protocol::DeviceFingerprint& fingerprint) {
    std::string key(keyPrefix);
    for (const auto& digits : hexDigits(fingerprint.bytes)) {
        key += digits;
    }
    return key;
}

std::vector<protocol::HostAddress> UserDefaultsAnnouncedHostAddressStore::addresses(
    const protocol::DeviceFingerprint& fingerprint) const {
    const auto stored = defaults_->value(storageKey(fingerprint));
    if (!stored || !stored->is_string()) {
        return {};
    }
    try {
        return platform::decodeJsonText<std::vector<protocol::HostAddress>>(stored->get_ref<const std::string&>());
    } catch (const std::exception&) {
        return {};
    }
}

void UserDefaultsAnnouncedHostAddressStore::save(const std::vector<protocol::HostAddress>& addresses,
                                                 const protocol::DeviceFingerprint& fingerprint) {
    const std::string key = storageKey(fingerprint);
    if (addresses.empty()) {
        defaults_->removeValue(key);
        return;
    }
    std::string text;
    try {
        text = platform::encodeJsonText(addresses);
    } catch (const platform::JsonEncodingError&) {
        return;
    }
    try {
        defaults_->setValue(key, std::move(text));
    } catch (const std::system_error&) {
        // Nothing here reports failures; the previous value stays and the next merge works from it.
    }
}

void UserDefaultsAnnouncedHostAddressStore::remove(const protocol::DeviceFingerprint& fingerprint) {
    defaults_->removeValue(storageKey(fingerprint));
}

} // namespace druvel::discovery
