#pragma once

// Small recording fakes of the controller's host services: displays, permissions, the display-wake
// assertion, the pairing code issuer and the stream pipeline. Each may share a CallLog with other
// fakes so a test can check the order of calls across them.

#include "hostcore/DisplayWakeAsserting.h"
#include "hostcore/HostDisplayProviding.h"
#include "hostcore/PermissionProviding.h"
#include "hostcore/StreamPipeline.h"
#include "security/PairingCodeIssuer.h"
#include "tests/support/CallLog.h"

#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace druvel::testsupport {

class FakeDisplayProvider final : public hostcore::HostDisplayProviding {
public:
    std::vector<protocol::DisplayInfo> currentDisplays() const override {
        std::lock_guard lock(mutex_);
        return displays_;
    }
    void setChangeHandler(std::function<void()> handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    void setDisplays(std::vector<protocol::DisplayInfo> displays) {
        std::lock_guard lock(mutex_);
        displays_ = std::move(displays);
    }
    bool hasHandler() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(handler_);
    }
    // Reports a reconfiguration to the change handler, as the provider does on the main thread.
    void notifyChange() {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler) {
            handler();
        }
    }

private:
    mutable std::mutex mutex_;
    std::vector<protocol::DisplayInfo> displays_;
    std::function<void()> handler_;
};

class FakePermissionProvider final : public hostcore::PermissionProviding {
public:
    protocol::HostPermissionState state() const override {
        std::lock_guard lock(mutex_);
        return state_;
    }
    void request(hostcore::HostPermission) override {}
    void openSettings(hostcore::HostPermission) override {}
    protocol::UUID addObserver(std::function<void(protocol::HostPermissionState)> observer) override {
        std::lock_guard lock(mutex_);
        observer_ = std::move(observer);
        token_ = protocol::UUID::random();
        return token_;
    }
    void removeObserver(const protocol::UUID& token) override {
        std::lock_guard lock(mutex_);
        if (token == token_) {
            observer_ = nullptr;
            ++removals_;
        }
    }
    void setState(protocol::HostPermissionState state) {
        std::lock_guard lock(mutex_);
        state_ = state;
    }
    // Sets the state and tells the registered observer, as the provider's poll does on a change.
    void changeState(protocol::HostPermissionState state) {
        std::function<void(protocol::HostPermissionState)> observer;
        {
            std::lock_guard lock(mutex_);
            state_ = state;
            observer = observer_;
        }
        if (observer) {
            observer(state);
        }
    }
    bool hasObserver() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(observer_);
    }
    int removals() const {
        std::lock_guard lock(mutex_);
        return removals_;
    }

private:
    mutable std::mutex mutex_;
    protocol::HostPermissionState state_{0x3};
    std::function<void(protocol::HostPermissionState)> observer_;
    protocol::UUID token_;
    int removals_ = 0;
};

class RecordingWakeAssertion final : public hostcore::DisplayWakeAsserting {
public:
    explicit RecordingWakeAssertion(std::shared_ptr<CallLog> log = nullptr) : log_(std::move(log)) {}

    void acquire(std::string_view reason) override { record("acquire", reason); }
    void release() override { record("release", {}); }
    void declareUserActivity(std::string_view reason) override { record("declareUserActivity", reason); }

    // "acquire Druvel：…", "release", "declareUserActivity Druvel：…", in order.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int count(std::string_view name) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& call : calls_) {
            n += call.substr(0, call.find(' ')) == name ? 1 : 0;
        }
        return n;
    }

private:
    void record(std::string_view name, std::string_view reason) {
        std::lock_guard lock(mutex_);
        calls_.push_back(reason.empty() ? std::string(name) : std::string(name) + " " + std::string(reason));
        if (log_) {
            log_->add("wake." + std::string(name));
        }
    }

    std::shared_ptr<CallLog> log_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class FakePairingCodeIssuer final : public security::PairingCodeIssuer {
public:
    std::optional<security::PairingCode> issue() override { return std::nullopt; }
    void revoke() override {
        std::lock_guard lock(mutex_);
        ++revokes_;
        active_ = false;
    }
    std::optional<security::PairingCode> consume() override { return std::nullopt; }
    void recordFailure() override {}
    void reset() override {}
    bool hasActiveCode() override {
        std::lock_guard lock(mutex_);
        return active_;
    }
    bool isLockedOut() override { return false; }
    std::int64_t lockoutRemainingSeconds() override { return 0; }

    void setActive(bool active) {
        std::lock_guard lock(mutex_);
        active_ = active;
    }
    int revokes() const {
        std::lock_guard lock(mutex_);
        return revokes_;
    }

private:
    mutable std::mutex mutex_;
    bool active_ = false;
    int revokes_ = 0;
};

// A pipeline that records its operations ("setCursorComposited 0", "start 7", "stop", ...) and
// whose start, reconfigure or setCursorComposited throws when the test asks (until told otherwise
// with a null error). Its blocking operations return at once: the test decides
// when they run by running the chain's queue.
class FakeStreamPipeline final : public hostcore::HostStreamPipeline {
public:
    explicit FakeStreamPipeline(std::shared_ptr<CallLog> log = nullptr) : log_(std::move(log)) {}

    void start(const protocol::DisplayInfo& display, const protocol::ClientCapabilities&,
               const protocol::ClientScreenInfo&, protocol::FeatureFlags features,
               std::shared_ptr<hostcore::EncodedFrameSink> sink) override {
        std::exception_ptr failure;
        {
            std::lock_guard lock(mutex_);
            failure = startFailure_;
            sink_ = std::move(sink);
            features_ = features;
        }
        record("start " + std::to_string(display.id.rawValue));
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    void reconfigure(const protocol::DisplayInfo& display) override {
        record("reconfigure " + std::to_string(display.id.rawValue));
        rethrowIfSet(&FakeStreamPipeline::reconfigureFailure_);
    }
    void handleViewportUpdate(const protocol::ViewportUpdate&) override { record("viewport"); }
    void handleKeyframeRequest(const protocol::KeyframeRequest&) override { record("keyframe"); }
    void handleLTRAcknowledgement(const protocol::LTRAcknowledgement&) override { record("ltrAck"); }
    void handleReceiverReport(const protocol::ReceiverReport&, const hostcore::TransportFeedback& feedback) override {
        {
            std::lock_guard lock(mutex_);
            feedbacks_.push_back(feedback);
        }
        record("receiverReport");
    }
    void setCursorComposited(bool composited) override {
        record(std::string("setCursorComposited ") + (composited ? "1" : "0"));
        rethrowIfSet(&FakeStreamPipeline::cursorFailure_);
    }
    void stop() noexcept override { record("stop"); }

    void failStartWith(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        startFailure_ = std::move(failure);
    }
    void failReconfigureWith(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        reconfigureFailure_ = std::move(failure);
    }
    void failCursorCompositedWith(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        cursorFailure_ = std::move(failure);
    }
    // The transport feedback handed over with each receiver report, in order.
    std::vector<hostcore::TransportFeedback> feedbacks() const {
        std::lock_guard lock(mutex_);
        return feedbacks_;
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::shared_ptr<hostcore::EncodedFrameSink> sink() const {
        std::lock_guard lock(mutex_);
        return sink_;
    }

private:
    void rethrowIfSet(std::exception_ptr FakeStreamPipeline::*field) {
        std::exception_ptr failure;
        {
            std::lock_guard lock(mutex_);
            failure = this->*field;
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    void record(std::string call) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
        }
        if (log_) {
            log_->add("pipeline." + call);
        }
    }

    std::shared_ptr<CallLog> log_;
    mutable std::mutex mutex_;
    std::exception_ptr startFailure_;
    std::exception_ptr reconfigureFailure_;
    std::exception_ptr cursorFailure_;
    std::vector<hostcore::TransportFeedback> feedbacks_;
    std::shared_ptr<hostcore::EncodedFrameSink> sink_;
    protocol::FeatureFlags features_;
    std::vector<std::string> calls_;
};

} // namespace druvel::testsupport
