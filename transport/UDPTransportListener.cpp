#include "transport/UDPTransportListener.h"

#include "platform/AsioSerialQueue.h"
#include "platform/Saturating.h"
#include "protocol/GoodbyeReason.h"
#include "transport/PacketKind.h"

#include <asio/ip/v6_only.hpp>

#include <future>
#include <stdexcept>

namespace druvel::transport {

namespace {

asio::io_context& contextOf(const SerialQueueTransportExecutor& executor) {
    auto* queue = dynamic_cast<platform::AsioSerialQueue*>(executor.queue().get());
    if (queue == nullptr) {
        throw std::invalid_argument("the UDP listener needs a transport executor on an Asio queue");
    }
    return queue->ioContext();
}

} // namespace

UDPTransportListener::UDPTransportListener(std::shared_ptr<const security::HandshakeFactory> factory,
                                           std::shared_ptr<security::PeerAuthorizer> authorizer,
                                           std::shared_ptr<const protocol::SessionMessageCoding> messageCodec,
                                           std::shared_ptr<const protocol::VideoFrameMetadataCoding> metadataCodec,
                                           std::string hostName, TransportConfiguration configuration,
                                           NetworkServiceClass serviceClass,
                                           std::shared_ptr<SerialQueueTransportExecutor> executor,
                                           std::shared_ptr<ServiceAdvertiser> advertiser,
                                           std::shared_ptr<EphemeralKeyMemory> answeredKeys)
    : factory_(std::move(factory)), authorizer_(std::move(authorizer)), messageCodec_(std::move(messageCodec)),
      metadataCodec_(std::move(metadataCodec)), hostName_(std::move(hostName)),
      configuration_(std::move(configuration)), serviceClass_(serviceClass), executor_(std::move(executor)),
      advertiser_(std::move(advertiser)),
      answeredKeys_(answeredKeys ? std::move(answeredKeys) : std::make_shared<EphemeralKeyMemory>()) {}

UDPTransportListener::~UDPTransportListener() {
    // Handlers hold the listener weakly; a socket still open here belongs to nobody else.
    if (listener_) {
        std::error_code ignored;
        listener_->close(ignored);
    }
}

void UDPTransportListener::start(std::uint16_t port, std::optional<protocol::BonjourAdvertisement> advertisement,
                                 OnSession onSession) {
    {
        std::lock_guard guard(lock_);
        if (shared_.started) {
            throw ListenerError::alreadyStarted();
        }
        shared_.started = true;
    }

    // One dual-stack socket; no address reuse, so a port another listener holds is refused.
    auto socket = std::make_shared<asio::ip::udp::socket>(contextOf(*executor_));
    std::error_code error;
    socket->open(asio::ip::udp::v6(), error);
    if (!error) {
        socket->set_option(asio::ip::v6_only(false), error);
        if (!error) {
            socket->bind(asio::ip::udp::endpoint(asio::ip::address_v6::any(), port), error);
        }
    } else {
        // A host without IPv6 listens on IPv4 alone.
        socket->open(asio::ip::udp::v4(), error);
        if (!error) {
            socket->bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), port), error);
        }
    }
    if (error) {
        throw ListenerError::failed(error.message());
    }
    UDPSocket::configure(*socket, serviceClass_, true);
    const std::uint16_t boundPort = socket->local_endpoint().port();

    auto engine = std::make_shared<TransportHostEngine>(
        executor_, factory_, authorizer_, messageCodec_, metadataCodec_, hostName_, configuration_,
        [onSession = std::move(onSession)](const std::shared_ptr<UDPTransportSession>& session) {
            if (onSession) {
                onSession(session);
            }
        },
        nullptr, HandshakeAdmission::Budgets{}, answeredKeys_);

    std::weak_ptr<UDPTransportListener> weak = weak_from_this();
    executor_->async([weak, socket, engine, advertisement = std::move(advertisement), boundPort] {
        auto self = weak.lock();
        if (!self) {
            std::error_code ignored;
            socket->close(ignored);
            return;
        }
        self->listener_ = socket;
        self->engine_ = engine;
        if (advertisement && self->advertiser_) {
            self->advertiser_->publish(*advertisement, boundPort);
        }
        self->handleReady(boundPort);
        self->receiveNext();
    });
}

void UDPTransportListener::handleReady(std::uint16_t port) {
    std::vector<Waiter> waiters;
    {
        std::lock_guard guard(lock_);
        shared_.port = port;
        waiters = std::exchange(shared_.waiters, {});
    }
    for (auto& waiter : waiters) {
        waiter(port, std::nullopt);
    }
}

void UDPTransportListener::handleFailed(const std::string& description) {
    std::vector<Waiter> waiters;
    {
        std::lock_guard guard(lock_);
        shared_.failure = description;
        waiters = std::exchange(shared_.waiters, {});
    }
    for (auto& waiter : waiters) {
        waiter(0, ListenerError::failed(description));
    }
}

void UDPTransportListener::waitUntilReady(Waiter waiter) {
    std::optional<std::uint16_t> port;
    std::optional<std::string> failure;
    {
        std::lock_guard guard(lock_);
        // A recorded port wins over a later failure.
        if (shared_.port) {
            port = shared_.port;
        } else if (shared_.failure) {
            failure = shared_.failure;
        } else {
            shared_.waiters.push_back(std::move(waiter));
            return;
        }
    }
    if (port) {
        waiter(*port, std::nullopt);
    } else {
        waiter(0, ListenerError::failed(*failure));
    }
}

std::uint16_t UDPTransportListener::waitUntilReady() {
    auto promise = std::make_shared<std::promise<std::uint16_t>>();
    auto future = promise->get_future();
    waitUntilReady([promise](std::uint16_t port, std::optional<ListenerError> failure) {
        if (failure) {
            promise->set_exception(std::make_exception_ptr(*failure));
        } else {
            promise->set_value(port);
        }
    });
    return future.get();
}

std::optional<std::uint16_t> UDPTransportListener::boundPort() const {
    std::lock_guard guard(lock_);
    return shared_.port;
}

void UDPTransportListener::receiveNext() {
    if (!listener_ || stopped_) {
        return;
    }
    std::weak_ptr<UDPTransportListener> weak = weak_from_this();
    auto socket = listener_;
    socket->async_wait(asio::socket_base::wait_read, [weak, socket](const std::error_code& error) {
        auto self = weak.lock();
        if (!self || self->stopped_ || self->listener_ != socket || error == asio::error::operation_aborted) {
            return;
        }
        if (error) {
            self->handleFailed(error.message());
            return;
        }
        if (self->receiveWaiting(*socket)) {
            self->receiveNext();
        }
    });
}

bool UDPTransportListener::receiveWaiting(asio::ip::udp::socket& socket) {
    std::size_t read = 0;
    while (read < maxDatagramsPerWakeUp) {
        std::error_code error;
        const std::size_t count = UDPSocket::receive(socket, batch_, error);
        if (error == std::errc::connection_refused) {
            read += 1; // an ICMP answer to something we sent; the socket is fine
            continue;
        }
        if (error) {
            handleFailed(error.message());
            return false;
        }
        if (count == 0) {
            break;
        }
        read += count;
        handleBatch();
        if (stopped_) {
            return false;
        }
        if (count < batch_.capacity()) {
            break; // the socket held no more; a datagram that came since wakes the wait at once
        }
    }
    return true;
}

void UDPTransportListener::handleBatch() {
    order_.clear();
    later_.clear();
    for (std::size_t i = 0; i < batch_.size(); ++i) {
        if (batch_.received(i).truncated) {
            truncatedCount_ = platform::saturatingAdd(truncatedCount_, std::uint64_t{1});
        } else if (engine_ && engine_->isForLiveSession(batch_.datagram(i))) {
            order_.push_back(i);
        } else {
            later_.push_back(i);
        }
    }
    order_.insert(order_.end(), later_.begin(), later_.end());
    for (const std::size_t i : order_) {
        handleDatagram(batch_.received(i), batch_.datagram(i));
        if (stopped_) {
            return;
        }
    }
}

void UDPTransportListener::handleDatagram(const UDPSocket::Received& received, ByteView datagram) {
    FlowKey key{asio::ip::udp::endpoint(UDPSocket::unmapped(received.peer.address()), received.peer.port()),
                received.local ? std::optional(UDPSocket::unmapped(*received.local)) : std::nullopt};
    std::shared_ptr<UDPDatagramPath> path = paths_.find(key);
    if (!path) {
        if (!engine_) {
            return;
        }
        // A new remote endpoint gets a path only once the engine sends or holds something for it: junk
        // from ever new ports, and first messages that get no answer, cost no more than reading them.
        if (datagram.size() > 0 && datagram[0] == rawValue(PacketKind::handshake)) {
            // The names are copied into a flow only when one is made, which most of a flood never is.
            const UDPDatagramPath::AcceptedNames names =
                UDPDatagramPath::nameAccepted(received.peer, received.interfaceIndex, interfaceNames_, executor_->clock()->now());
            engine_->handleFirstMessageFromNewEndpoint(datagram, names.description, names.sourceAddress,
                                                       [&]() -> std::shared_ptr<DatagramPath> {
                                                           return handleNewConnection(key, received, names);
                                                       });
            return;
        }
        if (!engine_->acceptsNewFlow(datagram)) {
            return;
        }
        path = handleNewConnection(key, received, std::nullopt);
    }
    path->deliver(datagram);
}

std::shared_ptr<UDPDatagramPath> UDPTransportListener::handleNewConnection(const FlowKey& key,
                                                                           const UDPSocket::Received& received,
                                                                           std::optional<UDPDatagramPath::AcceptedNames> names) {
    if (!flowCallbacks_) {
        std::weak_ptr<UDPTransportListener> weak = weak_from_this();
        flowCallbacks_ = std::make_shared<const UDPDatagramPath::Callbacks>(UDPDatagramPath::Callbacks{
            [weak](ByteView datagram, const std::shared_ptr<UDPDatagramPath>& from) {
                auto self = weak.lock();
                if (self && self->engine_) {
                    self->engine_->handleDatagram(datagram, from);
                }
            },
            [weak](const std::shared_ptr<UDPDatagramPath>& failed) {
                if (auto self = weak.lock()) {
                    self->removePath(failed);
                }
            }});
    }
    auto path = names ? UDPDatagramPath::makeAccepted(listener_, received.peer, key.second, std::move(*names),
                                                      executor_->clock(), flowCallbacks_)
                      : UDPDatagramPath::makeAccepted(listener_, received.peer, key.second, received.interfaceIndex,
                                                      interfaceNames_, executor_->clock(), flowCallbacks_);
    path->start();
    flowsMade_ += 1;
    // The flow that has just arrived is kept: its first datagram is about to reach the engine and may
    // be a handshake.
    paths_.add(
        key, path, [this](FlowTable<FlowKey, UDPDatagramPath>::InUse& inUse) { return engine_->collectPathsInUse(inUse); },
        [](const std::shared_ptr<UDPDatagramPath>& idle) { idle->cancel(); });
    return path;
}

void UDPTransportListener::removePath(const std::shared_ptr<UDPDatagramPath>& path) { paths_.remove(path); }

void UDPTransportListener::updateAdvertisement(std::optional<protocol::BonjourAdvertisement> advertisement) {
    std::weak_ptr<UDPTransportListener> weak = weak_from_this();
    executor_->async([weak, advertisement = std::move(advertisement)] {
        auto self = weak.lock();
        if (!self || !self->listener_ || !self->advertiser_) {
            return;
        }
        if (advertisement) {
            self->advertiser_->publish(*advertisement, self->listener_->local_endpoint().port());
        } else {
            self->advertiser_->withdraw();
        }
    });
}

void UDPTransportListener::stop() {
    std::weak_ptr<UDPTransportListener> weak = weak_from_this();
    executor_->async([weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (self->engine_) {
            self->engine_->closeAll(protocol::GoodbyeReason::hostShuttingDown);
        }
        auto socket = std::exchange(self->listener_, nullptr);
        self->stopped_ = true;
        if (self->advertiser_ && socket) {
            self->advertiser_->withdraw();
        }
        auto paths = self->paths_.takeAll();
        // The socket closes once every flow is cancelled, which waits for the close packets.
        auto remaining = std::make_shared<std::size_t>(paths.size());
        if (paths.empty()) {
            closeSocket(socket);
            return;
        }
        for (auto& [key, path] : paths) {
            path->cancel([remaining, socket] {
                if (--*remaining == 0) {
                    closeSocket(socket);
                }
            });
        }
    });
}

void UDPTransportListener::closeSocket(const std::shared_ptr<asio::ip::udp::socket>& socket) {
    if (socket) {
        std::error_code ignored;
        socket->close(ignored);
    }
}

} // namespace druvel::transport
