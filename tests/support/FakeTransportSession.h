#pragma once

#include "platform/SerialQueue.h"
#include "tests/support/CallLog.h"
#include "transport/TransportSession.h"

#include <memory>
#include <mutex>
#include <vector>

namespace druvel::testsupport {

// A transport session the test drives: records what its owner sends and how it closes it, and
// delivers states, messages and statistics to the delegate on the delegate's queue. Events
// delivered before a delegate is set are kept and handed over in order once it is set, as the real
// session does. Thread-safe, so a test may deliver from another thread.
class FakeTransportSession final : public transport::TransportSession,
                                   public std::enable_shared_from_this<FakeTransportSession> {
public:
    explicit FakeTransportSession(std::optional<protocol::StaticPublicKey> remoteKey = std::nullopt,
                                  std::shared_ptr<CallLog> log = nullptr)
        : remoteKey_(std::move(remoteKey)), log_(std::move(log)) {}

    const std::optional<protocol::StaticPublicKey>& remoteStaticKey() const override { return remoteKey_; }
    const std::optional<Bytes>& handshakeHash() const override { return hash_; }

    void setDelegate(const std::shared_ptr<transport::TransportSessionDelegate>& delegate,
                     std::shared_ptr<platform::SerialQueue> queue) override {
        // Posted under the lock, so an event delivered meanwhile from another thread cannot
        // overtake the buffered ones.
        std::lock_guard lock(mutex_);
        delegate_ = delegate;
        queue_ = std::move(queue);
        for (auto& event : buffered_) {
            queue_->post(std::move(event));
        }
        buffered_.clear();
    }

    void send(const protocol::SessionMessage& message) override {
        std::lock_guard lock(mutex_);
        sent_.push_back(message);
        if (log_) {
            log_->add("send");
        }
    }
    void sendVideoFrame(const protocol::EncodedVideoFrame& frame) override {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
    }
    void setFECRatio(double) override {}
    void markPeerPaired() override {
        std::lock_guard lock(mutex_);
        ++peerPairedMarks_;
        if (log_) {
            log_->add("markPeerPaired");
        }
    }
    void markPairingBegun() override {
        std::lock_guard lock(mutex_);
        ++pairingBegunMarks_;
        if (log_) {
            log_->add("markPairingBegun");
        }
    }
    void close(protocol::GoodbyeReason reason) override {
        std::lock_guard lock(mutex_);
        closes_.push_back(reason);
        if (log_) {
            log_->add("close");
        }
    }
    std::int64_t unsentByteCount(protocol::ChannelID) override { return 0; }
    std::int64_t discardUnsent(protocol::ChannelID) override { return 0; }
    void handleNetworkChange() override {}
    std::optional<protocol::HostEndpoint> resolvedEndpoint() const override { return std::nullopt; }

    // Delivery, as the session's own queue would do it.
    void deliverState(const transport::TransportState& state) {
        deliver([state](auto& delegate, const auto& self) { delegate.didChangeState(self, state); });
    }
    void deliverMessage(const protocol::SessionMessage& message) {
        deliver([message](auto& delegate, const auto& self) { delegate.didReceiveMessage(self, message); });
    }
    void deliverStats(const transport::TransportStats& stats) {
        deliver([stats](auto& delegate, const auto& self) { delegate.didUpdateStats(self, stats); });
    }

    // The handshake hash the session reports; none until set.
    void setHandshakeHash(Bytes hash) { hash_ = std::move(hash); }
    int peerPairedMarks() const {
        std::lock_guard lock(mutex_);
        return peerPairedMarks_;
    }
    int pairingBegunMarks() const {
        std::lock_guard lock(mutex_);
        return pairingBegunMarks_;
    }
    std::vector<protocol::SessionMessage> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<protocol::GoodbyeReason> closes() const {
        std::lock_guard lock(mutex_);
        return closes_;
    }
    std::size_t framesSent() const {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    bool hasDelegate() const {
        std::lock_guard lock(mutex_);
        return queue_ != nullptr;
    }

private:
    template <typename Call>
    void deliver(Call call) {
        std::function<void()> event = [weak = weak_from_this(), call] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            std::shared_ptr<transport::TransportSessionDelegate> delegate;
            {
                std::lock_guard lock(self->mutex_);
                delegate = self->delegate_.lock();
            }
            if (delegate) {
                const std::shared_ptr<transport::TransportSession> session = self;
                call(*delegate, session);
            }
        };
        std::lock_guard lock(mutex_);
        if (!queue_) {
            buffered_.push_back(std::move(event));
            return;
        }
        queue_->post(std::move(event));
    }

    std::optional<protocol::StaticPublicKey> remoteKey_;
    std::optional<Bytes> hash_;
    int peerPairedMarks_ = 0;
    int pairingBegunMarks_ = 0;
    std::shared_ptr<CallLog> log_;
    mutable std::mutex mutex_;
    std::weak_ptr<transport::TransportSessionDelegate> delegate_;
    std::shared_ptr<platform::SerialQueue> queue_;
    std::vector<std::function<void()>> buffered_;
    std::vector<protocol::SessionMessage> sent_;
    std::vector<protocol::EncodedVideoFrame> frames_;
    std::vector<protocol::GoodbyeReason> closes_;
};

} // namespace druvel::testsupport
