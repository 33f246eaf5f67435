#pragma once

#include "protocol/BonjourAdvertisement.h"
#include "transport/ServiceAdvertiser.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace druvel::transport {

// The service advertiser over avahi-client, on Avahi's own threaded poll. The wanted service is kept
// and (re)registered whenever the daemon is there: at start, after the daemon restarts, and under an
// alternative name when another host holds the name. A missing daemon is logged and waited for.
// A client that cannot be made at all (no system bus: it is not up yet, or restarts) or that fails
// for good is made again after a delay, on the poll's own timer, until the bus and the daemon are
// back; the delay doubles from firstRetryDelay up to maxRetryDelay and starts over once a client is
// made. Nothing is retried once the advertiser is destroyed.
class AvahiServiceAdvertiser final : public ServiceAdvertiser {
public:
    using Log = std::function<void(const std::string& line)>;

    // The delays before making the client again after it could not be made or failed.
    static constexpr std::chrono::milliseconds firstRetryDelay{1000};
    static constexpr std::chrono::milliseconds maxRetryDelay{5000};

    // `log` defaults to standard error. `unreachable`, when given, gets in the log's place the first
    // line that says the mDNS daemon cannot be reached (not there at start, or gone later, or the
    // system bus with it; nothing is published meanwhile), once each time it goes away; further such
    // lines while it stays away go to the log, where a retry that fails as the one before it adds
    // none. `reachable`, when given, gets in the log's place the line that says the daemon
    // is reached again after such a line (what is wanted is then published again). Both may be
    // called from the constructor or from Avahi's thread, one at a time, in the order things
    // happened.
    explicit AvahiServiceAdvertiser(Log log = {}, Log unreachable = {}, Log reachable = {});
    ~AvahiServiceAdvertiser() override;

    AvahiServiceAdvertiser(const AvahiServiceAdvertiser&) = delete;
    AvahiServiceAdvertiser& operator=(const AvahiServiceAdvertiser&) = delete;

    void publish(const protocol::BonjourAdvertisement& advertisement, std::uint16_t port) override;
    void withdraw() override;

    // The instance name registered last (an alternative after a collision); nothing when none is.
    std::optional<std::string> registeredName() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace druvel::transport
