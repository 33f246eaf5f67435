#include "transport/AvahiBonjourServiceResolver.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>

#include <array>
#include <cstring>
#include <iostream>
#include <mutex>
#include <utility>

namespace druvel::transport {

// The poll and the client; touched with the poll locked, or from Avahi's callbacks, which run on the
// poll's thread with it locked.
struct AvahiBonjourServiceResolver::State {
    Log log;
    std::mutex setupLock; // guards the making of the poll
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    ~State() {
        if (poll == nullptr) {
            return;
        }
        avahi_threaded_poll_stop(poll);
        if (client != nullptr) {
            avahi_client_free(client);
        }
        avahi_threaded_poll_free(poll);
    }

    void logLine(const std::string& line) const {
        if (log) {
            log(line);
        } else {
            std::cerr << line << '\n';
        }
    }

    static void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        self->client = client; // the callback can run inside avahi_client_new, before it returned
        (void)state;
    }

    // With the poll locked: a running client, made (again) when there is none or it has failed.
    AvahiClient* runningClient() {
        if (client != nullptr && avahi_client_get_state(client) == AVAHI_CLIENT_FAILURE) {
            avahi_client_free(client);
            client = nullptr;
        }
        if (client == nullptr) {
            int error = 0;
            AvahiClient* made =
                avahi_client_new(avahi_threaded_poll_get(poll), AvahiClientFlags(0), &State::clientCallback, this, &error);
            if (made == nullptr) {
                client = nullptr;
                logLine("DNS-SD: cannot reach the mDNS daemon: " + std::string(avahi_strerror(error)));
                return nullptr;
            }
            client = made;
        }
        return client;
    }
};

namespace {

using State = AvahiBonjourServiceResolver::State;

// One resolution. The Avahi resolver is freed by whichever comes first: its answer (on the poll's
// thread) or the destruction of the handle (which takes the poll's lock, so no answer runs meanwhile).
class AvahiResolution final : public BonjourServiceResolver::Resolution {
public:
    AvahiResolution(std::shared_ptr<State> state, BonjourServiceResolver::Completion completion)
        : state_(std::move(state)), completion_(std::move(completion)) {}

    ~AvahiResolution() override {
        avahi_threaded_poll_lock(state_->poll);
        if (resolver_ != nullptr) {
            avahi_service_resolver_free(resolver_);
            resolver_ = nullptr;
        }
        avahi_threaded_poll_unlock(state_->poll);
    }

    AvahiResolution(const AvahiResolution&) = delete;
    AvahiResolution& operator=(const AvahiResolution&) = delete;

    // With the poll locked.
    void begin(const protocol::HostEndpoint::Bonjour& service) {
        AvahiClient* client = state_->runningClient();
        if (client != nullptr) {
            resolver_ = avahi_service_resolver_new(
                client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, service.name.c_str(), service.type.c_str(),
                service.domain.empty() ? nullptr : service.domain.c_str(), AVAHI_PROTO_UNSPEC,
                AvahiLookupFlags(0), &AvahiResolution::callback, this);
            if (resolver_ == nullptr) {
                state_->logLine("DNS-SD: cannot resolve \"" + service.name + "\": " +
                                std::string(avahi_strerror(avahi_client_errno(client))));
            }
        }
        if (resolver_ == nullptr) {
            complete({});
        }
    }

private:
    static void callback(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                         const char*, const char*, const char*, const char*, const AvahiAddress* address,
                         std::uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<AvahiResolution*>(userdata);
        std::vector<asio::ip::udp::endpoint> found;
        if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
            if (address->proto == AVAHI_PROTO_INET) {
                std::array<unsigned char, 4> bytes{};
                std::memcpy(bytes.data(), &address->data.ipv4.address, bytes.size());
                found.emplace_back(asio::ip::address_v4(bytes), port);
            } else if (address->proto == AVAHI_PROTO_INET6) {
                std::array<unsigned char, 16> bytes{};
                std::memcpy(bytes.data(), address->data.ipv6.address, bytes.size());
                asio::ip::address_v6 v6(bytes);
                if (v6.is_link_local() && interface > 0) {
                    v6.scope_id(static_cast<unsigned long>(interface));
                }
                found.emplace_back(v6, port);
            }
        }
        avahi_service_resolver_free(resolver);
        self->resolver_ = nullptr;
        self->complete(std::move(found));
    }

    void complete(std::vector<asio::ip::udp::endpoint> addresses) {
        auto completion = std::exchange(completion_, {});
        if (completion) {
            completion(std::move(addresses));
        }
    }

    std::shared_ptr<State> state_;
    BonjourServiceResolver::Completion completion_;
    AvahiServiceResolver* resolver_ = nullptr;
};

// Without a poll nothing can be resolved; the handle has nothing to cancel.
class FailedResolution final : public BonjourServiceResolver::Resolution {};

} // namespace

AvahiBonjourServiceResolver::AvahiBonjourServiceResolver(Log log) : state_(std::make_shared<State>()) {
    state_->log = std::move(log);
}

// Resolutions still held by paths keep the state, and so the poll, until the last of them is gone.
AvahiBonjourServiceResolver::~AvahiBonjourServiceResolver() = default;

std::unique_ptr<BonjourServiceResolver::Resolution>
AvahiBonjourServiceResolver::resolve(const protocol::HostEndpoint::Bonjour& service, Completion completion) {
    {
        std::lock_guard guard(state_->setupLock);
        if (state_->poll == nullptr) {
            state_->poll = avahi_threaded_poll_new();
            if (state_->poll == nullptr || avahi_threaded_poll_start(state_->poll) < 0) {
                state_->logLine("DNS-SD: cannot create the Avahi poll; \"" + service.name + "\" is not resolved");
                if (state_->poll != nullptr) {
                    avahi_threaded_poll_free(state_->poll);
                    state_->poll = nullptr;
                }
                completion({});
                return std::make_unique<FailedResolution>();
            }
        }
    }
    auto resolution = std::make_unique<AvahiResolution>(state_, std::move(completion));
    avahi_threaded_poll_lock(state_->poll);
    resolution->begin(service);
    avahi_threaded_poll_unlock(state_->poll);
    return resolution;
}

} // namespace druvel::transport
