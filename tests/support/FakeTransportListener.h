#pragma once

#include "hostcore/HostTransportListening.h"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace druvel::testsupport {

// The listener as the test drives it: records start, advertisement updates and stop, may fail its
// start, hands new sessions to the controller and answers readiness when the test says so.
class FakeTransportListener final : public hostcore::HostTransportListening {
public:
    struct Start {
        std::uint16_t port = 0;
        std::optional<protocol::BonjourAdvertisement> advertisement;
    };

    void start(std::uint16_t port, std::optional<protocol::BonjourAdvertisement> advertisement,
               NewSessionHandler onNewSession) override {
        std::lock_guard lock(mutex_);
        if (startFailure_) {
            std::rethrow_exception(startFailure_);
        }
        starts_.push_back({port, std::move(advertisement)});
        onNewSession_ = std::move(onNewSession);
    }
    void updateAdvertisement(std::optional<protocol::BonjourAdvertisement> advertisement) override {
        std::lock_guard lock(mutex_);
        updates_.push_back(std::move(advertisement));
    }
    void waitUntilReady(ReadinessHandler handler) override {
        std::lock_guard lock(mutex_);
        readiness_ = std::move(handler);
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        ++stops_;
    }

    void failStartWith(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        startFailure_ = std::move(failure);
    }
    // Reports readiness (a port) or failure through the handler the controller gave.
    void becomeReady(std::uint16_t port) { answer(port, nullptr); }
    void failReadiness(std::exception_ptr failure) { answer(std::nullopt, std::move(failure)); }
    // Hands a new session to the controller, as the transport queue would.
    void accept(std::shared_ptr<transport::TransportSession> session) {
        NewSessionHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = onNewSession_;
        }
        handler(std::move(session));
    }

    std::vector<std::optional<protocol::BonjourAdvertisement>> updates() const {
        std::lock_guard lock(mutex_);
        return updates_;
    }
    std::vector<Start> starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    int stops() const {
        std::lock_guard lock(mutex_);
        return stops_;
    }

private:
    void answer(std::optional<std::uint16_t> port, std::exception_ptr failure) {
        ReadinessHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = std::move(readiness_);
            readiness_ = nullptr;
        }
        if (handler) {
            handler(port, std::move(failure));
        }
    }

    mutable std::mutex mutex_;
    std::exception_ptr startFailure_;
    std::vector<Start> starts_;
    std::vector<std::optional<protocol::BonjourAdvertisement>> updates_;
    NewSessionHandler onNewSession_;
    ReadinessHandler readiness_;
    int stops_ = 0;
};

} // namespace druvel::testsupport
