#pragma once

#include "discovery/KnownHostStore.h"
#include "platform/PreferencesStore.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace druvel::discovery {

// The known hosts as one JSON array under one key of the preferences store, in stored order
// (insertion order; an upsert replaces in place). Every load-change-save sequence of this object runs
// under its own lock, so concurrent upserts and removes through one object never lose each other's
// changes; two objects on the same key do not coordinate.
//
// The stored value is the array's JSON text held as a JSON string (the compact text our JSON writer
// produces, the form the list takes wherever it is stored as data). A value that is missing, not a
// string, not that JSON, or holds any element that does not decode reads as an empty list, silently;
// hosts that fail validation are left out of every read and drop out of storage at the next write.
class UserDefaultsKnownHostStore final : public KnownHostStore {
public:
    static constexpr std::string_view defaultKey = "com.druvel.knownHosts.v1";

    explicit UserDefaultsKnownHostStore(std::shared_ptr<platform::PreferencesStore> defaults,
                                        std::string key = std::string(defaultKey));

    std::vector<KnownHost> allHosts() const override;
    // Besides KnownHostStoreError, a JSON encoding error (JsonEncodingError) or a failed write of the
    // store (std::system_error) reaches the caller; the stored value is then unchanged.
    void upsert(const KnownHost& host) override;
    // Writes the list even when nothing was removed; "[]" when it is empty (the key stays).
    void remove(const protocol::DeviceFingerprint& fingerprint) override;

private:
    std::vector<KnownHost> loadHosts() const;
    void saveHosts(const std::vector<KnownHost>& hosts);

    std::shared_ptr<platform::PreferencesStore> defaults_;
    std::string key_;
    mutable std::mutex lock_;
};

} // namespace druvel::discovery
