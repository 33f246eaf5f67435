#pragma once

#include "hostcore/HostAddressAnnouncing.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace druvel::testsupport {

// Answers with the addresses the test sets (their port replaced by the one asked for) and records
// the ports of every call.
class RecordingAddressAnnouncer final : public hostcore::HostAddressAnnouncing {
public:
    std::vector<protocol::HostAddress> announce(std::uint16_t port) override {
        std::lock_guard lock(mutex_);
        announced_.push_back(port);
        return withPort(port);
    }
    std::vector<protocol::HostAddress> currentAddresses(std::uint16_t port) override {
        std::lock_guard lock(mutex_);
        return withPort(port);
    }

    void setAddresses(std::vector<protocol::HostAddress> addresses) {
        std::lock_guard lock(mutex_);
        addresses_ = std::move(addresses);
    }
    std::vector<std::uint16_t> announcedPorts() const {
        std::lock_guard lock(mutex_);
        return announced_;
    }

private:
    std::vector<protocol::HostAddress> withPort(std::uint16_t port) const {
        std::vector<protocol::HostAddress> result = addresses_;
        for (auto& address : result) {
            address.port = port;
        }
        return result;
    }

    mutable std::mutex mutex_;
    std::vector<protocol::HostAddress> addresses_;
    std::vector<std::uint16_t> announced_;
};

} // namespace druvel::testsupport
