#include "discovery/BonjourHostBrowser.h"

#include "platform/AsioSerialQueue.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

namespace druvel::discovery {

// Touched only on `queue`.
struct BonjourHostBrowser::State : std::enable_shared_from_this<BonjourHostBrowser::State> {
    std::shared_ptr<platform::SerialQueue> queue;
    std::shared_ptr<BonjourBrowseBackend> backend;
    std::string serviceType;
    std::optional<std::string> domain;
    bool includePeerToPeer = false;
    std::unique_ptr<BonjourBrowse> browser;
    std::uint64_t generation = 0;
    std::optional<std::vector<DiscoveredHost>> lastDelivered;

    void startOnQueue(const UpdateHandler& onUpdate) {
        DRUVEL_ASSERT_ON_QUEUE(*queue);
        stopOnQueue();
        const std::uint64_t browseGeneration = ++generation;
        // The handlers may run on the backend's thread: they only post to the queue, and hold this
        // state weakly so that they never keep it (or end it) from there.
        std::weak_ptr<State> weak = weak_from_this();
        std::shared_ptr<platform::SerialQueue> target = queue;
        BonjourBrowseBackend::Handlers handlers;
        handlers.resultsChanged = [weak, target, browseGeneration, onUpdate](std::vector<BonjourBrowseResult> results) {
            target->post([weak, browseGeneration, onUpdate, results = std::move(results)] {
                if (auto self = weak.lock()) {
                    self->handleResults(results, browseGeneration, onUpdate);
                }
            });
        };
        handlers.stateChanged = [weak, target, browseGeneration, onUpdate](BonjourBrowseState state) {
            target->post([weak, browseGeneration, onUpdate, state] {
                if (auto self = weak.lock()) {
                    self->handleState(state, browseGeneration, onUpdate);
                }
            });
        };
        browser = backend->startBrowse(serviceType, domain, includePeerToPeer, std::move(handlers));
    }

    void stopOnQueue() {
        DRUVEL_ASSERT_ON_QUEUE(*queue);
        ++generation;
        if (browser) {
            browser->cancel();
            browser.reset();
        }
        lastDelivered.reset();
    }

    void handleResults(const std::vector<BonjourBrowseResult>& results, std::uint64_t browseGeneration,
                       const UpdateHandler& onUpdate) {
        DRUVEL_ASSERT_ON_QUEUE(*queue);
        if (browseGeneration != generation) {
            return;
        }
        auto hosts = makeHosts(results);
        if (lastDelivered && *lastDelivered == hosts) {
            return;
        }
        lastDelivered = hosts;
        if (onUpdate) {
            onUpdate(hosts);
        }
    }

    void handleState(BonjourBrowseState state, std::uint64_t browseGeneration, const UpdateHandler& onUpdate) {
        DRUVEL_ASSERT_ON_QUEUE(*queue);
        if (browseGeneration != generation) {
            return;
        }
        if (state != BonjourBrowseState::failed && state != BonjourBrowseState::waiting) {
            return;
        }
        if (lastDelivered && lastDelivered->empty()) {
            return;
        }
        lastDelivered.emplace();
        if (onUpdate) {
            onUpdate({});
        }
    }
};

BonjourHostBrowser::BonjourHostBrowser(std::shared_ptr<BonjourBrowseBackend> backend, std::string serviceType,
                                       std::optional<std::string> domain, bool includePeerToPeer,
                                       std::shared_ptr<platform::SerialQueue> queue)
    : state_(std::make_shared<State>()) {
    state_->queue = queue ? std::move(queue) : std::make_shared<platform::AsioSerialQueue>("druvel.discovery.browser");
    state_->backend = std::move(backend);
    state_->serviceType = std::move(serviceType);
    state_->domain = std::move(domain);
    state_->includePeerToPeer = includePeerToPeer;
}

BonjourHostBrowser::~BonjourHostBrowser() = default;

void BonjourHostBrowser::start(UpdateHandler onUpdate) {
    std::weak_ptr<State> weak = state_;
    state_->queue->post([weak, onUpdate = std::move(onUpdate)] {
        if (auto self = weak.lock()) {
            self->startOnQueue(onUpdate);
        }
    });
}

void BonjourHostBrowser::stop() {
    std::weak_ptr<State> weak = state_;
    state_->queue->post([weak] {
        if (auto self = weak.lock()) {
            self->stopOnQueue();
        }
    });
}

std::vector<DiscoveredHost> BonjourHostBrowser::makeHosts(const std::vector<BonjourBrowseResult>& results) {
    // One host per service name (names that are canonically equivalent are one name).
    std::map<std::string, DiscoveredHost> byName;
    for (const auto& result : results) {
        if (!result.service) {
            continue;
        }
        static const std::map<std::string, std::string> noRecord;
        DiscoveredHost host = BonjourTXT::makeDiscoveredHost(result.service->name, result.service->type,
                                                             result.service->domain, result.txtRecord.value_or(noRecord));
        const auto [kept, inserted] = byName.try_emplace(platform::nfc(host.id), host);
        if (!inserted && !(kept->second.protocolVersion && !host.protocolVersion)) {
            kept->second = std::move(host);
        }
    }
    std::vector<DiscoveredHost> hosts;
    hosts.reserve(byName.size());
    for (auto& [name, host] : byName) {
        hosts.push_back(std::move(host));
    }
    std::stable_sort(hosts.begin(), hosts.end(), [](const DiscoveredHost& a, const DiscoveredHost& b) {
        const std::string aName = platform::nfc(a.displayName);
        const std::string bName = platform::nfc(b.displayName);
        if (aName != bName) {
            return aName < bName;
        }
        return platform::nfc(a.id) < platform::nfc(b.id);
    });
    return hosts;
}

} // namespace druvel::discovery
