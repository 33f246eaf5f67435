#pragma once

#include "protocol/HostEndpoint.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace druvel::discovery {

// One entry of a DNS-SD browse: what was found and its TXT record.
struct BonjourBrowseResult {
    // The service instance (name, type, domain); absent when the entry is no DNS-SD service.
    std::optional<protocol::HostEndpoint::Bonjour> service;
    // The TXT record's keys and texts; absent when the entry carries no TXT record.
    std::optional<std::map<std::string, std::string>> txtRecord;

    bool operator==(const BonjourBrowseResult&) const = default;
};

enum class BonjourBrowseState { setup, ready, waiting, failed, cancelled };

// A running browse.
class BonjourBrowse {
public:
    // Ends the browse if cancel() was not called.
    virtual ~BonjourBrowse() = default;
    // Ends the browse: once this returns, no handler of it is called again. Idempotent.
    virtual void cancel() = 0;
};

// The DNS-SD browsing service under the host browser: browses one service type, resolving the TXT
// record of every service found.
class BonjourBrowseBackend {
public:
    struct Handlers {
        // The whole current result set, after every change.
        std::function<void(std::vector<BonjourBrowseResult> results)> resultsChanged;
        std::function<void(BonjourBrowseState state)> stateChanged;
    };

    virtual ~BonjourBrowseBackend() = default;

    // Starts browsing `serviceType` in `domain` (absent: the default browsing domains). The handlers
    // may be called on any thread, one call at a time, until the browse is cancelled; they must only
    // hand the values on (they may be called with a lock of the backend held).
    virtual std::unique_ptr<BonjourBrowse> startBrowse(const std::string& serviceType,
                                                       const std::optional<std::string>& domain,
                                                       bool includePeerToPeer, Handlers handlers) = 0;
};

} // namespace druvel::discovery
