#pragma once

#include "discovery/BonjourBrowseBackend.h"
#include "discovery/HostBrowser.h"
#include "platform/SerialQueue.h"
#include "protocol/DruvelConstants.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace druvel::discovery {

// The host browser over a DNS-SD browsing backend. Every browse's results become a sorted list of
// discovered hosts, one per service name; a list is handed to the update handler only when it differs
// from the one delivered last. A browse that fails or waits (no network, no daemon) shows up as one
// empty list. Each start and stop bumps a generation; events of a cancelled or replaced browse that
// are still queued carry the old generation and are ignored.
//
// start and stop may be called from any thread: they only post to the browser's queue, so they take
// effect in call order. Everything else runs on that queue, the handler included.
class BonjourHostBrowser final : public HostBrowser {
public:
    // `queue` defaults to a new queue of its own ("druvel.discovery.browser"). `includePeerToPeer` is
    // passed to the backend.
    explicit BonjourHostBrowser(std::shared_ptr<BonjourBrowseBackend> backend,
                                std::string serviceType = std::string(protocol::DruvelConstants::bonjourServiceType),
                                std::optional<std::string> domain = std::nullopt, bool includePeerToPeer = false,
                                std::shared_ptr<platform::SerialQueue> queue = nullptr);
    ~BonjourHostBrowser() override;

    BonjourHostBrowser(const BonjourHostBrowser&) = delete;
    BonjourHostBrowser& operator=(const BonjourHostBrowser&) = delete;

    void start(UpdateHandler onUpdate) override;
    void stop() override;

    // The host list of one result set: entries that are no service skipped; a missing TXT record read
    // as an empty one; per service name, a host with a protocol version is never replaced by one
    // without; sorted by display name, then id, by Unicode scalar values of the NFC forms.
    static std::vector<DiscoveredHost> makeHosts(const std::vector<BonjourBrowseResult>& results);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace druvel::discovery
