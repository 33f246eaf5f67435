#include "discovery/UserDefaultsKnownHostStore.h"

#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace druvel::discovery {

UserDefaultsKnownHostStore::UserDefaultsKnownHostStore(std::shared_ptr<platform::PreferencesStore> defaults,
                                                       std::string key)
    : defaults_(std::move(defaults)), key_(std::move(key)) {}

std::vector<KnownHost> UserDefaultsKnownHostStore::allHosts() const {
    std::lock_guard guard(lock_);
    return sortedByRecency(loadHosts());
}

void UserDefaultsKnownHostStore::upsert(const KnownHost& host) {
    validateKnownHost(host);
    std::lock_guard guard(lock_);
    saveHosts(upsertingHost(loadHosts(), host));
}

void UserDefaultsKnownHostStore::remove(const protocol::DeviceFingerprint& fingerprint) {
    std::lock_guard guard(lock_);
    auto hosts = loadHosts();
    std::erase_if(hosts, [&](const KnownHost& host) { return host.fingerprint.bytes == fingerprint.bytes; });
    saveHosts(hosts);
}

std::vector<KnownHost> UserDefaultsKnownHostStore::loadHosts() const {
    const auto stored = defaults_->value(key_);
    if (!stored || !stored->is_string()) {
        return {};
    }
    std::vector<KnownHost> hosts;
    try {
        hosts = platform::decodeJsonText<std::vector<KnownHost>>(stored->get_ref<const std::string&>());
    } catch (const std::exception&) {
        return {};
    }
    std::erase_if(hosts, [](const KnownHost& host) {
        try {
            validateKnownHost(host);
            return false;
        } catch (const KnownHostStoreError&) {
            return true;
        }
    });
    return hosts;
}

void UserDefaultsKnownHostStore::saveHosts(const std::vector<KnownHost>& hosts) {
    defaults_->setValue(key_, platform::encodeJsonText(hosts));
}

} // namespace druvel::discovery
