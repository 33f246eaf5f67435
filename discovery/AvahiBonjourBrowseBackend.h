#pragma once

#include "discovery/BonjourBrowseBackend.h"

#include <functional>
#include <string>

namespace druvel::discovery {

// DNS-SD browsing over avahi-client. Each browse has its own threaded poll and client: a service
// browser over every interface and protocol, and one service resolver per service found that stays
// for as long as the service does, so TXT changes come through. A service enters the result set once
// resolved (its TXT record as key/value texts; a key without "=" has the empty text) or, should
// resolving fail, without a TXT record; the same service on two interfaces gives two results.
// A missing daemon is waited for (the waiting state), losing it is the failed state, the browser's
// "all for now" is ready. Handlers run on the poll's thread. Peer-to-peer links do not exist here,
// so includePeerToPeer is ignored.
class AvahiBonjourBrowseBackend final : public BonjourBrowseBackend {
public:
    using Log = std::function<void(const std::string& line)>;

    // `log` defaults to standard error.
    explicit AvahiBonjourBrowseBackend(Log log = {});

    std::unique_ptr<BonjourBrowse> startBrowse(const std::string& serviceType, const std::optional<std::string>& domain,
                                               bool includePeerToPeer, Handlers handlers) override;

private:
    Log log_;
};

} // namespace druvel::discovery
