#include "transport/AvahiServiceAdvertiser.h"

#include "discovery/BonjourTXT.h"
#include "protocol/DruvelConstants.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>

namespace druvel::transport {

// Everything below is touched with the threaded poll locked, or from Avahi's callbacks, which run on
// the poll's thread with it locked.
struct AvahiServiceAdvertiser::State {
    Log log;
    Log unreachable;
    Log reachable;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    AvahiTimeout* retry = nullptr; // made at the first retry, kept (disarmed) between retries
    std::chrono::milliseconds retryDelay = firstRetryDelay;
    std::string lastFailure; // what the last failed attempt to make the client said
    bool making = false;     // inside avahi_client_new, which may already call clientCallback
    bool failedWhileMaking = false;
    std::optional<protocol::BonjourAdvertisement> wanted;
    std::uint16_t port = 0;
    std::string name; // the name in use: the wanted one or its alternative
    std::optional<std::string> registered;
    bool committed = false;
    bool away = false; // the daemon was said to be unreachable and has not been reached since

    void logLine(const std::string& line) const {
        if (log) {
            log(line);
        } else {
            std::cerr << line << '\n';
        }
    }

    // A line saying that the daemon cannot be reached: to `unreachable`, when given, if it is the
    // first since the start or since the daemon was last reached; to the log otherwise.
    void unreachableLine(const std::string& line) {
        if (!std::exchange(away, true) && unreachable) {
            unreachable(line);
        } else {
            logLine(line);
        }
    }

    // The daemon runs: said when it had been said to be unreachable, to `reachable` when given.
    void reached() {
        if (!std::exchange(away, false)) {
            return;
        }
        const std::string line = "DNS-SD: the mDNS daemon runs again";
        if (reachable) {
            reachable(line);
        } else {
            logLine(line);
        }
    }

    AvahiStringList* txt() const {
        AvahiStringList* list = nullptr;
        for (const auto& [key, value] : discovery::BonjourTXT::txtRecord(*wanted)) {
            list = avahi_string_list_add_pair(list, key.c_str(), value.c_str());
        }
        return list;
    }

    void resetGroup() {
        if (group != nullptr) {
            avahi_entry_group_reset(group);
        }
        committed = false;
        registered.reset();
    }

    // Registers `wanted` under `name`, replacing what the group held.
    void registerService() {
        if (!wanted || client == nullptr || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) {
            return;
        }
        if (group == nullptr) {
            group = avahi_entry_group_new(client, &State::groupCallback, this);
            if (group == nullptr) {
                logLine("DNS-SD: cannot create the entry group: " +
                        std::string(avahi_strerror(avahi_client_errno(client))));
                return;
            }
        }
        resetGroup();
        AvahiStringList* list = txt();
        const std::string type(protocol::DruvelConstants::bonjourServiceType);
        int error = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                         name.c_str(), type.c_str(), nullptr, nullptr, port, list);
        avahi_string_list_free(list);
        if (error == AVAHI_ERR_COLLISION) {
            rename();
            return;
        }
        if (error >= 0) {
            error = avahi_entry_group_commit(group);
        }
        if (error < 0) {
            logLine("DNS-SD: cannot publish the service: " + std::string(avahi_strerror(error)));
            return;
        }
        committed = true;
        registered = name;
    }

    void rename() {
        char* alternative = avahi_alternative_service_name(name.c_str());
        logLine("DNS-SD: the service name is taken; using \"" + std::string(alternative) + "\"");
        name = alternative;
        avahi_free(alternative);
        registerService();
    }

    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState groupState, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        if (self->group != nullptr && group != self->group) {
            return;
        }
        switch (groupState) {
        case AVAHI_ENTRY_GROUP_COLLISION:
            self->group = group;
            self->rename();
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->logLine("DNS-SD: publishing failed: " +
                          std::string(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group)))));
            break;
        default:
            break;
        }
    }

    static void clientCallback(AvahiClient* client, AvahiClientState clientState, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        self->client = client; // the callback can run inside avahi_client_new, before it returned
        switch (clientState) {
        case AVAHI_CLIENT_S_RUNNING:
            self->reached();
            self->registerService();
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name changes or is being registered: publish again once the daemon runs.
            self->resetGroup();
            break;
        case AVAHI_CLIENT_CONNECTING:
            self->unreachableLine("DNS-SD: the mDNS daemon is not running; waiting for it");
            break;
        case AVAHI_CLIENT_FAILURE:
            if (self->making) {
                // The client is not ours to free yet: connect() ends it once it has it.
                self->failedWhileMaking = true;
                break;
            }
            if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
                // The daemon went away (stopped or restarting), which ends this client even with
                // NO_FAIL: a new one waits for the daemon, saying that it is not running, and
                // publishes again once it runs.
                self->reconnect();
                break;
            }
            self->unreachableLine("DNS-SD: lost the mDNS daemon: " +
                                  std::string(avahi_strerror(avahi_client_errno(client))));
            // Fatal for this client: it is made again after a delay.
            self->dropClient();
            self->scheduleRetry();
            break;
        }
    }

    // Frees the client, and the group with it: what it published is gone.
    void dropClient() {
        if (client != nullptr) {
            avahi_client_free(client);
        }
        client = nullptr;
        group = nullptr;
        committed = false;
        registered.reset();
    }

    // Frees the client, and the group with it (what it published is gone with the daemon), and
    // connects again. Avahi allows this from the client's own callback.
    void reconnect() {
        dropClient();
        connect();
    }

    // Makes the client. Without a system bus (not up yet, or restarting) none can be made, NO_FAIL
    // or not: it is tried again after a delay, and the failure is said once while it repeats itself.
    void connect() {
        int error = 0;
        making = true;
        failedWhileMaking = false;
        // NO_FAIL: a daemon that is not there yet (or restarts) is waited for instead of failing.
        AvahiClient* created =
            avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, &State::clientCallback, this, &error);
        making = false;
        if (created != nullptr && failedWhileMaking) {
            error = avahi_client_errno(created);
            client = created;
            dropClient();
            created = nullptr;
        }
        if (created == nullptr) {
            client = nullptr; // the callback may have seen the client that avahi_client_new then freed
            const std::string failure = avahi_strerror(error);
            if (std::exchange(lastFailure, failure) != failure) {
                unreachableLine("DNS-SD: cannot reach the mDNS daemon: " + failure + "; trying again");
            }
            scheduleRetry();
            return;
        }
        client = created;
        lastFailure.clear();
        retryDelay = firstRetryDelay;
    }

    // Arms the retry timer for the current delay, and doubles the delay up to its cap.
    void scheduleRetry() {
        const AvahiPoll* api = avahi_threaded_poll_get(poll);
        timeval when{};
        avahi_elapse_time(&when, static_cast<unsigned>(retryDelay.count()), 0);
        if (retry == nullptr) {
            retry = api->timeout_new(api, &when, &State::retryFired, this);
            if (retry == nullptr) {
                logLine("DNS-SD: cannot arm a timer; the mDNS daemon is not tried again");
                return;
            }
        } else {
            api->timeout_update(retry, &when);
        }
        retryDelay = std::min(retryDelay * 2, maxRetryDelay);
    }

    static void retryFired(AvahiTimeout* timeout, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        avahi_threaded_poll_get(self->poll)->timeout_update(timeout, nullptr); // disarmed until needed again
        if (self->client == nullptr) {
            self->connect();
        }
    }
};

AvahiServiceAdvertiser::AvahiServiceAdvertiser(Log log, Log unreachable, Log reachable)
    : state_(std::make_unique<State>()) {
    state_->log = std::move(log);
    state_->unreachable = std::move(unreachable);
    state_->reachable = std::move(reachable);
    state_->poll = avahi_threaded_poll_new();
    if (state_->poll == nullptr) {
        state_->logLine("DNS-SD: cannot create the Avahi poll; the service is not published");
        return;
    }
    state_->connect();
    avahi_threaded_poll_start(state_->poll);
}

AvahiServiceAdvertiser::~AvahiServiceAdvertiser() {
    if (state_->poll == nullptr) {
        return;
    }
    // Once stopped, the poll runs no callback: no retry fires any more.
    avahi_threaded_poll_stop(state_->poll);
    if (state_->retry != nullptr) {
        avahi_threaded_poll_get(state_->poll)->timeout_free(state_->retry);
    }
    // Freeing the client frees its groups and withdraws what they published.
    if (state_->client != nullptr) {
        avahi_client_free(state_->client);
    }
    avahi_threaded_poll_free(state_->poll);
}

void AvahiServiceAdvertiser::publish(const protocol::BonjourAdvertisement& advertisement, std::uint16_t port) {
    if (state_->poll == nullptr) {
        return;
    }
    avahi_threaded_poll_lock(state_->poll);
    const bool sameService = state_->wanted && state_->wanted->serviceName == advertisement.serviceName &&
                             state_->port == port && state_->committed && state_->group != nullptr;
    if (!state_->wanted || state_->wanted->serviceName != advertisement.serviceName) {
        state_->name = advertisement.serviceName;
    }
    state_->wanted = advertisement;
    state_->port = port;
    if (sameService) {
        // Only the TXT record changed: update it in place, the name keeps its registration.
        AvahiStringList* list = state_->txt();
        const std::string type(protocol::DruvelConstants::bonjourServiceType);
        const int error = avahi_entry_group_update_service_txt_strlst(state_->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                                      AvahiPublishFlags(0), state_->name.c_str(),
                                                                      type.c_str(), nullptr, list);
        avahi_string_list_free(list);
        if (error < 0) {
            state_->registerService();
        }
    } else {
        state_->registerService();
    }
    avahi_threaded_poll_unlock(state_->poll);
}

void AvahiServiceAdvertiser::withdraw() {
    if (state_->poll == nullptr) {
        return;
    }
    avahi_threaded_poll_lock(state_->poll);
    state_->wanted.reset();
    state_->resetGroup();
    avahi_threaded_poll_unlock(state_->poll);
}

std::optional<std::string> AvahiServiceAdvertiser::registeredName() const {
    if (state_->poll == nullptr) {
        return std::nullopt;
    }
    avahi_threaded_poll_lock(state_->poll);
    auto name = state_->registered;
    avahi_threaded_poll_unlock(state_->poll);
    return name;
}

} // namespace druvel::transport
