#pragma once

#include "protocol/ValueHash.h"

#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace druvel::protocol {

// What the host's listener publishes on the local network: the DNS-SD instance name and the entries
// of the service's TXT record. Equality and hashing do not depend on the order of the entries.
struct BonjourAdvertisement {
    std::string serviceName;
    std::map<std::string, std::string> txtRecord;

    bool operator==(const BonjourAdvertisement&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::BonjourAdvertisement> {
    std::size_t operator()(const druvel::protocol::BonjourAdvertisement& a) const noexcept {
        std::size_t seed = druvel::protocol::hashText(a.serviceName);
        // Each entry is hashed on its own and the results are combined with exclusive-or, so the
        // result is the same whatever order the entries were inserted or iterated in.
        std::size_t entries = 0;
        for (const auto& [key, value] : a.txtRecord) {
            std::size_t entry = druvel::protocol::hashText(key);
            druvel::protocol::hashCombine(entry, druvel::protocol::hashText(value));
            entries ^= entry;
        }
        druvel::protocol::hashCombine(seed, entries);
        return seed;
    }
};
