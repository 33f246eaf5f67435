#include "app/root/UDPHostTransportListening.h"

#include "platform/LogSink.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace druvel::root {
namespace {

// The listener's error carries the system's text only; a port held by another socket reads as the
// system's text for EADDRINUSE, in this process's locale as the listener's own text is.
bool isPortInUse(const transport::ListenerError& error) {
    return error.errorCase() == transport::ListenerError::Case::failed &&
           error.text() == std::system_category().message(EADDRINUSE);
}

void logFailure(std::uint16_t port, const std::string& description) {
    platform::standardErrorLog("listener")(platform::LogLevel::error,
                                           "cannot listen on UDP port " + std::to_string(port) + ": " + description);
}

} // namespace

std::string UDPHostTransportListening::portInUseText(std::uint16_t port) {
    return "UDP 連接埠 " + std::to_string(port) + " 已被其他程式占用。請關閉占用它的程式，Druvel 會每隔幾秒自動再試一次。";
}

std::string UDPHostTransportListening::listenFailedText(std::uint16_t port) {
    return "UDP 連接埠 " + std::to_string(port) + " 無法使用。請重新打開 Druvel 再試一次。";
}

UDPHostTransportListening::UDPHostTransportListening(ListenerFactory makeListener,
                                                     std::shared_ptr<platform::SerialQueue> retryQueue,
                                                     std::chrono::milliseconds retryInterval)
    : makeListener_(std::move(makeListener)), retryQueue_(std::move(retryQueue)), retryInterval_(retryInterval) {}

UDPHostTransportListening::~UDPHostTransportListening() {
    if (pendingRetry_) {
        pendingRetry_->cancel();
    }
}

void UDPHostTransportListening::setListeningHandler(ListeningHandler handler) {
    std::lock_guard guard(lock_);
    onListening_ = std::move(handler);
}

void UDPHostTransportListening::start(std::uint16_t port, std::optional<protocol::BonjourAdvertisement> advertisement,
                                      NewSessionHandler onNewSession) {
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        if (started_) {
            throw transport::ListenerError::alreadyStarted();
        }
        started_ = true;
        generation = ++generation_;
        port_ = port;
        advertisement_ = std::move(advertisement);
        onNewSession_ = [onNewSession = std::move(onNewSession)](const std::shared_ptr<transport::TransportSession>& session) {
            if (onNewSession) {
                onNewSession(session);
            }
        };
    }
    switch (attempt(generation, /*first=*/true)) {
    case Attempt::listening: return;
    case Attempt::portInUse:
        scheduleRetry(generation);
        throw ListenUnavailableError(portInUseText(port));
    case Attempt::failed: {
        std::lock_guard guard(lock_);
        if (generation_ == generation) {
            started_ = false;
        }
        break;
    }
    }
    throw ListenUnavailableError(listenFailedText(port));
}

UDPHostTransportListening::Attempt UDPHostTransportListening::attempt(std::uint64_t generation, bool first) {
    std::uint16_t port = 0;
    std::optional<protocol::BonjourAdvertisement> advertisement;
    NewSessionHandler onNewSession;
    {
        std::lock_guard guard(lock_);
        port = port_;
        advertisement = advertisement_;
        onNewSession = onNewSession_;
    }
    // A listener binds once: every attempt has a new one.
    auto listener = makeListener_();
    try {
        listener->start(port, advertisement, [onNewSession](const std::shared_ptr<transport::TransportSession>& session) {
            onNewSession(session);
        });
    } catch (const transport::ListenerError& error) {
        // Said once, at the first attempt; the retries meet the same answer until the port is free.
        if (first) {
            logFailure(port, error.description());
        }
        return isPortInUse(error) ? Attempt::portInUse : Attempt::failed;
    }
    bool current = false;
    bool advertisementChanged = false;
    std::optional<protocol::BonjourAdvertisement> latest;
    {
        std::lock_guard guard(lock_);
        current = started_ && generation_ == generation;
        if (current) {
            listener_ = listener;
            advertisementChanged = !(advertisement_ == advertisement);
            latest = advertisement_;
        }
    }
    if (!current) {
        // Stopped while it bound.
        listener->stop();
        return Attempt::failed;
    }
    if (advertisementChanged) {
        listener->updateAdvertisement(std::move(latest));
    }
    return Attempt::listening;
}

void UDPHostTransportListening::scheduleRetry(std::uint64_t generation) {
    std::weak_ptr<UDPHostTransportListening> weak = weak_from_this();
    auto item = retryQueue_->postAfter(retryInterval_, [weak, generation] {
        if (const auto self = weak.lock()) {
            self->retry(generation);
        }
    });
    std::lock_guard guard(lock_);
    if (started_ && generation_ == generation) {
        pendingRetry_ = std::move(item);
    } else {
        item->cancel();
    }
}

void UDPHostTransportListening::retry(std::uint64_t generation) {
    {
        std::lock_guard guard(lock_);
        if (!started_ || generation_ != generation) {
            return;
        }
    }
    if (attempt(generation, /*first=*/false) != Attempt::listening) {
        scheduleRetry(generation);
        return;
    }
    std::shared_ptr<transport::UDPTransportListener> listener;
    ListeningHandler onListening;
    {
        std::lock_guard guard(lock_);
        pendingRetry_.reset();
        listener = listener_;
        onListening = onListening_;
    }
    if (listener && onListening) {
        listener->waitUntilReady([onListening](std::uint16_t port, std::optional<transport::ListenerError> failure) {
            if (!failure) {
                onListening(port);
            }
        });
    }
}

void UDPHostTransportListening::updateAdvertisement(std::optional<protocol::BonjourAdvertisement> advertisement) {
    std::shared_ptr<transport::UDPTransportListener> listener;
    {
        std::lock_guard guard(lock_);
        advertisement_ = advertisement;
        listener = listener_;
    }
    // While the port is waited for, the retry publishes the latest one.
    if (listener) {
        listener->updateAdvertisement(std::move(advertisement));
    }
}

void UDPHostTransportListening::waitUntilReady(ReadinessHandler handler) {
    std::shared_ptr<transport::UDPTransportListener> listener;
    std::uint16_t port = 0;
    bool waiting = false;
    {
        std::lock_guard guard(lock_);
        listener = listener_;
        port = port_;
        waiting = started_ && pendingRetry_ != nullptr;
    }
    if (!listener) {
        handler(std::nullopt, std::make_exception_ptr(ListenUnavailableError(waiting ? portInUseText(port)
                                                                                      : listenFailedText(port))));
        return;
    }
    listener->waitUntilReady(
        [handler = std::move(handler), port](std::uint16_t bound, std::optional<transport::ListenerError> failure) {
            if (failure) {
                logFailure(port, failure->description());
                handler(std::nullopt, std::make_exception_ptr(ListenUnavailableError(listenFailedText(port))));
            } else {
                handler(bound, nullptr);
            }
        });
}

void UDPHostTransportListening::stop() {
    std::shared_ptr<transport::UDPTransportListener> listener;
    std::shared_ptr<platform::WorkItem> pendingRetry;
    {
        std::lock_guard guard(lock_);
        started_ = false;
        ++generation_;
        listener = std::exchange(listener_, nullptr);
        pendingRetry = std::exchange(pendingRetry_, nullptr);
        // The listener's stop runs on the transport queue and holds the listener only weakly: kept
        // here, it lives to close its sessions (Goodbye, close packets) and its socket.
        if (listener) {
            stopped_ = listener;
        }
    }
    if (pendingRetry) {
        pendingRetry->cancel();
    }
    if (listener) {
        listener->stop();
    }
}

std::shared_ptr<transport::UDPTransportListener> UDPHostTransportListening::listener() const {
    std::lock_guard guard(lock_);
    return listener_;
}

} // namespace druvel::root
