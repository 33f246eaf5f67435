#include "discovery/AvahiBonjourBrowseBackend.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <iostream>
#include <map>
#include <tuple>
#include <utility>

namespace druvel::discovery {

namespace {

// One service as the browser reports it: per interface and protocol.
struct ServiceKey {
    AvahiIfIndex interface;
    AvahiProtocol protocol;
    std::string name;
    std::string type;
    std::string domain;

    auto operator<=>(const ServiceKey&) const = default;
};

struct FoundService {
    AvahiServiceResolver* resolver = nullptr;
    bool resolved = false;
    std::optional<std::map<std::string, std::string>> txtRecord;
};

std::map<std::string, std::string> txtPairs(AvahiStringList* list) {
    std::map<std::string, std::string> pairs;
    for (AvahiStringList* item = list; item != nullptr; item = avahi_string_list_get_next(item)) {
        char* key = nullptr;
        char* value = nullptr;
        std::size_t size = 0;
        if (avahi_string_list_get_pair(item, &key, &value, &size) < 0) {
            continue;
        }
        pairs.insert_or_assign(key, value != nullptr ? std::string(value, size) : std::string());
        avahi_free(key);
        avahi_free(value);
    }
    return pairs;
}

// Everything below is touched with the poll locked, or from Avahi's callbacks, which run on the
// poll's thread with it locked.
class AvahiBrowse final : public BonjourBrowse {
public:
    AvahiBrowse(AvahiBonjourBrowseBackend::Log log, std::string serviceType, std::optional<std::string> domain,
                BonjourBrowseBackend::Handlers handlers)
        : log_(std::move(log)), serviceType_(std::move(serviceType)), domain_(std::move(domain)),
          handlers_(std::move(handlers)) {
        poll_ = avahi_threaded_poll_new();
        if (poll_ == nullptr) {
            logLine("DNS-SD: cannot create the Avahi poll; not browsing");
            return;
        }
        int error = 0;
        // NO_FAIL: a daemon that is not there yet (or restarts) is waited for instead of failing.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &AvahiBrowse::clientCallback,
                                   this, &error);
        if (client_ == nullptr) {
            logLine("DNS-SD: cannot reach the mDNS daemon: " + std::string(avahi_strerror(error)));
            avahi_threaded_poll_free(poll_);
            poll_ = nullptr;
            return;
        }
        avahi_threaded_poll_start(poll_);
    }

    ~AvahiBrowse() override { cancel(); }

    // True when the browse could not even be set up; the owner then reports it failed.
    bool broken() const { return poll_ == nullptr; }

    void cancel() override {
        if (poll_ == nullptr) {
            return;
        }
        avahi_threaded_poll_stop(poll_);
        // Freeing the client frees its browsers and resolvers.
        avahi_client_free(client_);
        avahi_threaded_poll_free(poll_);
        client_ = nullptr;
        browser_ = nullptr;
        services_.clear();
        poll_ = nullptr;
    }

private:
    void logLine(const std::string& line) const {
        if (log_) {
            log_(line);
        } else {
            std::cerr << line << '\n';
        }
    }

    void report(BonjourBrowseState state) {
        if (handlers_.stateChanged) {
            handlers_.stateChanged(state);
        }
    }

    void publishResults() {
        std::vector<BonjourBrowseResult> results;
        for (const auto& [key, service] : services_) {
            if (service.resolved) {
                results.push_back({protocol::HostEndpoint::Bonjour{key.name, key.type, key.domain}, service.txtRecord});
            }
        }
        if (handlers_.resultsChanged) {
            handlers_.resultsChanged(std::move(results));
        }
    }

    void dropServices() {
        for (auto& [key, service] : services_) {
            if (service.resolver != nullptr) {
                avahi_service_resolver_free(service.resolver);
            }
        }
        const bool hadResults = !services_.empty();
        services_.clear();
        if (hadResults) {
            publishResults();
        }
    }

    void stopBrowser() {
        if (browser_ != nullptr) {
            avahi_service_browser_free(browser_);
            browser_ = nullptr;
        }
        dropServices();
    }

    void startBrowser() {
        if (browser_ != nullptr) {
            return;
        }
        browser_ = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, serviceType_.c_str(),
                                             domain_ ? domain_->c_str() : nullptr, AvahiLookupFlags(0),
                                             &AvahiBrowse::browserCallback, this);
        if (browser_ == nullptr) {
            logLine("DNS-SD: cannot browse: " + std::string(avahi_strerror(avahi_client_errno(client_))));
            report(BonjourBrowseState::failed);
            return;
        }
        report(BonjourBrowseState::setup);
    }

    static void clientCallback(AvahiClient* client, AvahiClientState clientState, void* userdata) {
        auto* self = static_cast<AvahiBrowse*>(userdata);
        self->client_ = client; // the callback can run inside avahi_client_new, before it returned
        switch (clientState) {
        case AVAHI_CLIENT_S_RUNNING:
            self->startBrowser();
            break;
        case AVAHI_CLIENT_CONNECTING:
            // Not there yet, or gone for a restart: what was found is gone with it; browse again once
            // it runs.
            self->logLine("DNS-SD: the mDNS daemon is not running; waiting for it");
            self->stopBrowser();
            self->report(BonjourBrowseState::waiting);
            break;
        case AVAHI_CLIENT_FAILURE:
            self->logLine("DNS-SD: lost the mDNS daemon: " +
                          std::string(avahi_strerror(avahi_client_errno(client))));
            self->report(BonjourBrowseState::failed);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            break;
        }
    }

    static void browserCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                                AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                                AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<AvahiBrowse*>(userdata);
        if (self->browser_ != nullptr && browser != self->browser_) {
            return;
        }
        switch (event) {
        case AVAHI_BROWSER_NEW: {
            ServiceKey key{interface, protocol, name, type, domain};
            if (self->services_.contains(key)) {
                break;
            }
            FoundService& found = self->services_[key];
            found.resolver = avahi_service_resolver_new(self->client_, interface, protocol, name, type, domain,
                                                        AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
                                                        &AvahiBrowse::resolverCallback, self);
            if (found.resolver == nullptr) {
                // Listed without a TXT record rather than not at all.
                found.resolved = true;
                self->publishResults();
            }
            break;
        }
        case AVAHI_BROWSER_REMOVE: {
            const auto found = self->services_.find(ServiceKey{interface, protocol, name, type, domain});
            if (found == self->services_.end()) {
                break;
            }
            const bool wasListed = found->second.resolved;
            if (found->second.resolver != nullptr) {
                avahi_service_resolver_free(found->second.resolver);
            }
            self->services_.erase(found);
            if (wasListed) {
                self->publishResults();
            }
            break;
        }
        case AVAHI_BROWSER_ALL_FOR_NOW:
            self->report(BonjourBrowseState::ready);
            break;
        case AVAHI_BROWSER_FAILURE:
            self->logLine("DNS-SD: browsing failed: " +
                          std::string(avahi_strerror(avahi_client_errno(self->client_))));
            self->stopBrowser();
            self->report(BonjourBrowseState::failed);
            break;
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            break;
        }
    }

    static void resolverCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                                 AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                                 const char*, const AvahiAddress*, std::uint16_t, AvahiStringList* txt,
                                 AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<AvahiBrowse*>(userdata);
        (void)interface;
        (void)protocol;
        (void)name;
        (void)type;
        (void)domain;
        // The resolver's own arguments may be normalised; find the service by its resolver.
        for (auto& [key, service] : self->services_) {
            if (service.resolver != resolver) {
                continue;
            }
            std::optional<std::map<std::string, std::string>> record;
            if (event == AVAHI_RESOLVER_FOUND) {
                record = txtPairs(txt);
            }
            if (service.resolved && service.txtRecord == record) {
                return;
            }
            if (event != AVAHI_RESOLVER_FOUND && service.resolved) {
                // A failed re-resolve keeps what was found.
                return;
            }
            service.resolved = true;
            service.txtRecord = std::move(record);
            self->publishResults();
            return;
        }
    }

    AvahiBonjourBrowseBackend::Log log_;
    std::string serviceType_;
    std::optional<std::string> domain_;
    BonjourBrowseBackend::Handlers handlers_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
    std::map<ServiceKey, FoundService> services_;
};

} // namespace

AvahiBonjourBrowseBackend::AvahiBonjourBrowseBackend(Log log) : log_(std::move(log)) {}

std::unique_ptr<BonjourBrowse> AvahiBonjourBrowseBackend::startBrowse(const std::string& serviceType,
                                                                      const std::optional<std::string>& domain,
                                                                      bool /*includePeerToPeer*/, Handlers handlers) {
    auto failed = handlers.stateChanged;
    auto browse = std::make_unique<AvahiBrowse>(log_, serviceType, domain, std::move(handlers));
    if (browse->broken() && failed) {
        failed(BonjourBrowseState::failed);
    }
    return browse;
}

} // namespace druvel::discovery
