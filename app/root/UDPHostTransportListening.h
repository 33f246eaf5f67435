#pragma once

#include "hostcore/HostTransportListening.h"
#include "platform/SerialQueue.h"
#include "transport/UDPTransportListener.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace druvel::root {

// Why listening could not start or stopped, as the person at this computer reads it: the port and
// what they can do, never the system's own error text (that goes to the log).
class ListenUnavailableError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The controller's listener interface over the UDP listener. Readiness is reported without
// blocking anybody: with the bound port, or with a ListenUnavailableError as the failure.
//
// A port that another program holds does not end listening for good: start throws the sentence
// that says so, and a new listener tries the same port again every `retryInterval` on the retry
// queue, until one binds (told once through the listening handler, with the port) or until stop.
// Every other failure is thrown or reported as a sentence of its own and not retried.
class UDPHostTransportListening final : public hostcore::HostTransportListening,
                                        public std::enable_shared_from_this<UDPHostTransportListening> {
public:
    using ListenerFactory = std::function<std::shared_ptr<transport::UDPTransportListener>()>;
    // Told, from the transport queue, the port a retry bound.
    using ListeningHandler = std::function<void(std::uint16_t port)>;

    static constexpr std::chrono::milliseconds defaultRetryInterval{3000};

    // "UDP 連接埠 57890 已被其他程式占用。…": the port held by another program.
    static std::string portInUseText(std::uint16_t port);
    // Any other failure to listen on the port.
    static std::string listenFailedText(std::uint16_t port);

    UDPHostTransportListening(ListenerFactory makeListener, std::shared_ptr<platform::SerialQueue> retryQueue,
                              std::chrono::milliseconds retryInterval = defaultRetryInterval);
    ~UDPHostTransportListening() override;

    // Set before start; may be empty.
    void setListeningHandler(ListeningHandler handler);

    void start(std::uint16_t port, std::optional<protocol::BonjourAdvertisement> advertisement,
               NewSessionHandler onNewSession) override;
    void updateAdvertisement(std::optional<protocol::BonjourAdvertisement> advertisement) override;
    void waitUntilReady(ReadinessHandler handler) override;
    void stop() override;

    // The listener that is bound now; none while the port is waited for.
    std::shared_ptr<transport::UDPTransportListener> listener() const;

private:
    enum class Attempt { listening, portInUse, failed };

    // Makes a listener and binds it with the current request; on success it becomes the current
    // listener unless `generation` is over by then. The first attempt logs the system's error.
    Attempt attempt(std::uint64_t generation, bool first);
    void scheduleRetry(std::uint64_t generation);
    void retry(std::uint64_t generation);

    ListenerFactory makeListener_;
    std::shared_ptr<platform::SerialQueue> retryQueue_;
    std::chrono::milliseconds retryInterval_;

    mutable std::mutex lock_;
    // Under the lock: what start asked for, the listener that runs, and the generation of the
    // current start (a stop or a new start makes every retry of an earlier one do nothing).
    bool started_ = false;
    std::uint64_t generation_ = 0;
    std::uint16_t port_ = 0;
    std::optional<protocol::BonjourAdvertisement> advertisement_;
    NewSessionHandler onNewSession_;
    ListeningHandler onListening_;
    std::shared_ptr<transport::UDPTransportListener> listener_;
    // The last listener stopped, until the next stop: its stop finishes on the transport queue.
    std::shared_ptr<transport::UDPTransportListener> stopped_;
    std::shared_ptr<platform::WorkItem> pendingRetry_;
};

} // namespace druvel::root
