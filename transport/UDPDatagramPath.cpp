#include "transport/UDPDatagramPath.h"

#include "platform/Saturating.h"
#include "transport/RouteChangeMonitor.h"
#include "transport/UDPSocket.h"

#include <asio/ip/address.hpp>
#include <asio/post.hpp>

#include <array>
#include <chrono>
#include <utility>

namespace druvel::transport {

// One socket of an outgoing flow. Handlers hold it, so the socket outlives its last completion; a
// connection that is no longer the path's current one is ignored by them.
struct UDPDatagramPath::Connection {
    explicit Connection(asio::io_context& context) : socket(context), resolver(context) {}
    asio::ip::udp::socket socket;
    asio::ip::udp::resolver resolver;
    std::unique_ptr<BonjourServiceResolver::Resolution> resolution;
    // Datagrams sent while the endpoint is still being resolved; they leave once connected.
    std::vector<Bytes> waiting;
    // Set once connected: the peer and the local address the socket sends from.
    std::optional<asio::ip::udp::endpoint> target;
    asio::ip::address local;
    std::array<std::uint8_t, UDPSocket::receiveBufferSize> buffer{};
};

namespace {

// The text form of an outgoing endpoint before it is connected: "host:port", "[v6]:port".
std::string endpointTextOf(const protocol::HostEndpoint& endpoint) {
    if (const auto* hostPort = std::get_if<protocol::HostEndpoint::HostPort>(&endpoint.value)) {
        std::error_code error;
        const asio::ip::address address = asio::ip::make_address(hostPort->host, error);
        if (!error) {
            return UDPSocket::endpointText(asio::ip::udp::endpoint(address, hostPort->port));
        }
        return hostPort->host + ":" + std::to_string(hostPort->port);
    }
    const auto& bonjour = std::get<protocol::HostEndpoint::Bonjour>(endpoint.value);
    return bonjour.name + "." + bonjour.type + "." + bonjour.domain;
}

// A host text with the brackets of an IPv6 literal taken off.
std::string bareHost(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

} // namespace

UDPDatagramPath::UDPDatagramPath(Token, asio::io_context& context, std::shared_ptr<protocol::MonotonicClock> clock,
                                 bool restartable, std::shared_ptr<const Callbacks> callbacks, std::string description)
    : context_(context), clock_(std::move(clock)), restartable_(restartable), callbacks_(std::move(callbacks)),
      describe_(std::move(description)) {}

UDPDatagramPath::AcceptedNames UDPDatagramPath::nameAccepted(const asio::ip::udp::endpoint& peer,
                                                             unsigned interfaceIndex, UDPSocket::InterfaceNames& names,
                                                             std::uint64_t now) {
    // The flow is known by its interface and peer from the first datagram on: the text is the key of
    // the handshake rate limits, so it must not change once datagrams have been counted under it.
    // Written into one string, its address part copied out for sourceAddress.
    const std::string_view interfaceName = names.name(interfaceIndex, now);
    AcceptedNames named;
    std::string& description = named.description;
    description.reserve(64);
    description += interfaceName.empty() ? std::string_view("?") : interfaceName;
    description.push_back(' ');
    const std::size_t peerStart = description.size();
    UDPSocket::appendEndpointText(description, peer, names, now);
    named.sourceAddress = description.substr(peerStart, description.rfind(':') - peerStart);
    return named;
}

std::shared_ptr<UDPDatagramPath> UDPDatagramPath::makeAccepted(std::shared_ptr<asio::ip::udp::socket> socket,
                                                               asio::ip::udp::endpoint peer,
                                                               std::optional<asio::ip::address> local,
                                                               AcceptedNames names,
                                                               std::shared_ptr<protocol::MonotonicClock> clock,
                                                               std::shared_ptr<const Callbacks> callbacks) {
    auto& context = static_cast<asio::io_context&>(socket->get_executor().context());
    auto path = std::make_shared<UDPDatagramPath>(Token{}, context, std::move(clock), false, std::move(callbacks),
                                                  std::move(names.description));
    path->sharedSocket_ = std::move(socket);
    path->peer_ = peer;
    path->local_ = std::move(local);
    path->sourceAddress_ = std::move(names.sourceAddress);
    return path;
}

std::shared_ptr<UDPDatagramPath> UDPDatagramPath::makeAccepted(std::shared_ptr<asio::ip::udp::socket> socket,
                                                               asio::ip::udp::endpoint peer,
                                                               std::optional<asio::ip::address> local,
                                                               unsigned interfaceIndex,
                                                               UDPSocket::InterfaceNames& names,
                                                               std::shared_ptr<protocol::MonotonicClock> clock,
                                                               std::shared_ptr<const Callbacks> callbacks) {
    AcceptedNames named = nameAccepted(peer, interfaceIndex, names, clock->now());
    return makeAccepted(std::move(socket), peer, std::move(local), std::move(named), std::move(clock),
                        std::move(callbacks));
}

std::shared_ptr<UDPDatagramPath> UDPDatagramPath::makeOutgoing(asio::io_context& context,
                                                               protocol::HostEndpoint endpoint,
                                                               NetworkServiceClass serviceClass,
                                                               std::shared_ptr<protocol::MonotonicClock> clock,
                                                               OnDatagram onDatagram, OutgoingPathServices services) {
    std::string description = endpointTextOf(endpoint);
    auto callbacks = std::make_shared<const Callbacks>(Callbacks{std::move(onDatagram), {}});
    auto path = std::make_shared<UDPDatagramPath>(Token{}, context, std::move(clock), true, std::move(callbacks),
                                                  std::move(description));
    path->endpoint_ = std::move(endpoint);
    path->serviceClass_ = serviceClass;
    path->services_ = std::move(services);
    path->connection_ = std::make_shared<Connection>(context);
    return path;
}

UDPDatagramPath::~UDPDatagramPath() {
    if (routes_) {
        routes_->stop();
    }
    if (connection_) {
        std::error_code ignored;
        connection_->resolver.cancel();
        connection_->resolution.reset();
        connection_->socket.close(ignored);
    }
}

std::string UDPDatagramPath::endpointDescription() const {
    std::lock_guard guard(describeLock_);
    return describe_;
}

std::string UDPDatagramPath::sourceAddress() const {
    if (!sharedSocket_) {
        return DatagramPath::sourceAddress();
    }
    // The peer of an accepted flow never changes.
    return sourceAddress_;
}

std::optional<protocol::HostEndpoint> UDPDatagramPath::resolvedEndpoint() const {
    if (sharedSocket_) {
        // Made when asked (rarely, and never for most flows of a flood): the peer never changes.
        return UDPSocket::fromNetworkEndpoint(peer_);
    }
    std::lock_guard guard(resolvedLock_);
    return resolved_;
}

void UDPDatagramPath::setDescription(std::string description) {
    std::lock_guard guard(describeLock_);
    describe_ = std::move(description);
}

void UDPDatagramPath::start() {
    if (sharedSocket_) {
        failed_ = false;
        isReady_ = true;
        return;
    }
    connect(connection_);
}

void UDPDatagramPath::connect(const std::shared_ptr<Connection>& connection) {
    const auto* hostPort = std::get_if<protocol::HostEndpoint::HostPort>(&endpoint_.value);
    if (hostPort == nullptr) {
        const auto& service = std::get<protocol::HostEndpoint::Bonjour>(endpoint_.value);
        if (!services_.resolver) {
            handleFailed(connection);
            return;
        }
        // The answer comes on the resolver's thread; it is carried over to this flow's queue.
        std::weak_ptr<UDPDatagramPath> weak = weak_from_this();
        std::weak_ptr<Connection> weakConnection = connection;
        asio::io_context& context = context_;
        connection->resolution = services_.resolver->resolve(
            service, [weak, weakConnection, &context](std::vector<asio::ip::udp::endpoint> addresses) {
                asio::post(context, [weak, weakConnection, addresses = std::move(addresses)] {
                    auto path = weak.lock();
                    auto connection = weakConnection.lock();
                    if (!path || !connection || path->connection_ != connection) {
                        return;
                    }
                    if (addresses.empty()) {
                        path->handleFailed(connection);
                        return;
                    }
                    path->connectTo(connection, addresses.front());
                });
            });
        return;
    }
    const std::string host = bareHost(hostPort->host);
    std::error_code error;
    const asio::ip::address literal = asio::ip::make_address(host, error);
    if (!error) {
        connectTo(connection, asio::ip::udp::endpoint(literal, hostPort->port));
        return;
    }
    std::weak_ptr<UDPDatagramPath> weak = weak_from_this();
    connection->resolver.async_resolve(
        host, std::to_string(hostPort->port), asio::ip::resolver_base::numeric_service,
        [weak, connection](const std::error_code& resolveError, const asio::ip::udp::resolver::results_type& results) {
            auto path = weak.lock();
            if (!path || path->connection_ != connection || resolveError == asio::error::operation_aborted) {
                return;
            }
            if (resolveError || results.empty()) {
                path->handleFailed(connection);
                return;
            }
            path->connectTo(connection, results.begin()->endpoint());
        });
}

void UDPDatagramPath::connectTo(const std::shared_ptr<Connection>& connection,
                                const asio::ip::udp::endpoint& target) {
    std::error_code error;
    connection->socket.open(target.protocol(), error);
    if (!error) {
        UDPSocket::configure(connection->socket, serviceClass_, false);
        connection->socket.connect(target, error);
    }
    if (error) {
        handleFailed(connection);
        return;
    }
    UDPSocket::enableErrorReports(connection->socket);
    failed_ = false;
    isReady_ = true;
    const asio::ip::udp::endpoint local = connection->socket.local_endpoint(error);
    connection->target = target;
    connection->local = local.address();
    if (services_.watchRoutes && !routes_) {
        std::weak_ptr<UDPDatagramPath> weak = weak_from_this();
        routes_ = RouteChangeMonitor::start(context_, [weak] {
            if (auto path = weak.lock()) {
                path->routesChanged();
            }
        });
    }
    setDescription(UDPSocket::interfaceNameOfAddress(local.address()) + " " + UDPSocket::endpointText(target));
    {
        std::lock_guard guard(resolvedLock_);
        resolved_ = UDPSocket::fromNetworkEndpoint(target);
    }
    for (const Bytes& datagram : std::exchange(connection->waiting, {})) {
        std::error_code sendError;
        if (!UDPSocket::send(connection->socket, datagram, nullptr, std::nullopt, &sendError)) {
            noteError(sendError);
        }
    }
    receiveNext(connection);
}

void UDPDatagramPath::receiveNext(const std::shared_ptr<Connection>& connection) {
    std::weak_ptr<UDPDatagramPath> weak = weak_from_this();
    connection->socket.async_wait(asio::socket_base::wait_read, [weak, connection](const std::error_code& error) {
        auto path = weak.lock();
        if (!path || path->connection_ != connection || error == asio::error::operation_aborted) {
            return;
        }
        if (error) {
            path->handleFailed(connection);
            return;
        }
        // Reports of the network first (they also wake this wait), then what is waiting, a bounded
        // batch per wake-up so other work on the queue gets its turn.
        if (const auto reported = UDPSocket::takeErrors(connection->socket)) {
            path->noteError(*reported);
        }
        for (int i = 0; i < 64; ++i) {
            std::error_code receiveError;
            const auto received = UDPSocket::receive(connection->socket, connection->buffer, receiveError);
            if (receiveError && UDPSocket::isUnreachable(receiveError)) {
                // An ICMP answer to an earlier datagram (nobody listening, no route): the flow goes
                // on, no longer viable until the peer is heard again.
                path->noteError(receiveError);
                continue;
            }
            if (receiveError) {
                path->handleFailed(connection);
                return;
            }
            if (!received) {
                break;
            }
            if (received->truncated) {
                path->truncatedCount_ = platform::saturatingAdd(path->truncatedCount_, std::uint64_t{1});
                continue;
            }
            // The peer answered: it is reachable over this path.
            path->isViable_ = true;
            path->unroutable_ = false;
            path->deliver(ByteView(connection->buffer.data(), received->size));
            if (path->connection_ != connection) {
                return; // the owner restarted or cancelled the path meanwhile
            }
        }
        path->receiveNext(connection);
    });
}

void UDPDatagramPath::deliver(ByteView datagram) {
    if (datagram.empty() || isCancelled_) {
        return;
    }
    if (callbacks_ && callbacks_->onDatagram) {
        callbacks_->onDatagram(datagram, shared_from_this());
    }
}

void UDPDatagramPath::fail() {
    isReady_ = false;
    failed_ = true;
    if (callbacks_ && callbacks_->onFailure) {
        callbacks_->onFailure(shared_from_this());
    }
}

void UDPDatagramPath::noteError(const std::error_code& error) {
    if (UDPSocket::isUnreachable(error)) {
        isViable_ = false;
    }
}

void UDPDatagramPath::routesChanged() {
    if (!connection_ || !connection_->target || isCancelled_) {
        return;
    }
    const asio::ip::udp::endpoint target = *connection_->target;
    const std::optional<asio::ip::address> source = services_.sourceAddressProbe
                                                        ? services_.sourceAddressProbe(target)
                                                        : UDPSocket::sourceAddressToward(context_, target);
    if (!source) {
        isViable_ = false;
        unroutable_ = true;
        return;
    }
    if (unroutable_) {
        isViable_ = true;
        unroutable_ = false;
    }
    hasBetterPath_ = UDPSocket::unmapped(*source) != UDPSocket::unmapped(connection_->local);
}

void UDPDatagramPath::handleFailed(const std::shared_ptr<Connection>& connection) {
    if (connection != connection_) {
        return;
    }
    fail();
}

void UDPDatagramPath::send(ByteView datagram) {
    restartIfDue();
    sendNow(datagram, false);
}

void UDPDatagramPath::sendTrackingFlush(ByteView datagram) {
    if (isCancelled_) {
        return;
    }
    restartIfDue();
    sendNow(datagram, true);
}

void UDPDatagramPath::restartIfDue() {
    if (!failed_ || !restartable_ || cancelRequested_) {
        return;
    }
    const std::uint64_t now = clock_->now();
    if (now >= platform::saturatingAdd(lastRestart_, restartInterval)) {
        restart(now);
    }
}

void UDPDatagramPath::sendNow(ByteView datagram, bool trackFlush) {
    if (trackFlush) {
        flushesPending_ += 1;
    }
    if (sharedSocket_) {
        if (sharedSocket_->is_open()) {
            UDPSocket::sendToSocketPeer(*sharedSocket_, datagram, peer_, local_);
        }
    } else if (connection_ && connection_->socket.is_open()) {
        std::error_code error;
        if (!UDPSocket::send(connection_->socket, datagram, nullptr, std::nullopt, &error)) {
            noteError(error);
        }
    } else if (connection_ && !failed_ && !isCancelled_ && connection_->waiting.size() < maxWaitingDatagrams) {
        connection_->waiting.emplace_back(datagram.begin(), datagram.end());
    }
    if (trackFlush) {
        // The send above handed the datagram to the kernel; it counts as processed once the queue
        // comes back to this path, which keeps a cancel issued right after it waiting until then.
        std::weak_ptr<UDPDatagramPath> weak = weak_from_this();
        asio::post(context_, [weak] {
            if (auto path = weak.lock()) {
                path->flushProcessed();
            }
        });
    }
}

void UDPDatagramPath::flushProcessed() {
    flushesPending_ -= 1;
    if (flushesPending_ <= 0 && cancelRequested_) {
        finishCancel();
    }
}

void UDPDatagramPath::restart(std::uint64_t now) {
    if (!restartable_ || isCancelled_) {
        return;
    }
    lastRestart_ = now;
    if (connection_) {
        std::error_code ignored;
        auto old = std::move(connection_);
        old->resolver.cancel();
        old->resolution.reset();
        old->socket.close(ignored);
    }
    connection_ = std::make_shared<Connection>(context_);
    failed_ = false;
    isReady_ = false;
    isViable_ = true;
    hasBetterPath_ = false;
    unroutable_ = false;
    start();
}

void UDPDatagramPath::cancel(std::function<void()> completion) {
    if (completion) {
        if (isCancelled_) {
            completion();
        } else {
            onCancelled_.push_back(std::move(completion));
        }
    }
    if (isCancelled_ || cancelRequested_) {
        return;
    }
    cancelRequested_ = true;
    if (flushesPending_ <= 0) {
        finishCancel();
        return;
    }
    cancelTimer_ = std::make_unique<asio::steady_timer>(context_, std::chrono::microseconds(cancelFlushLimit));
    std::weak_ptr<UDPDatagramPath> weak = weak_from_this();
    cancelTimer_->async_wait([weak](const std::error_code& error) {
        if (error == asio::error::operation_aborted) {
            return;
        }
        if (auto path = weak.lock()) {
            path->finishCancel();
        }
    });
}

void UDPDatagramPath::finishCancel() {
    if (isCancelled_) {
        return;
    }
    isCancelled_ = true;
    isReady_ = false;
    if (routes_) {
        routes_->stop();
        routes_.reset();
    }
    if (cancelTimer_) {
        cancelTimer_->cancel();
    }
    if (connection_) {
        // Detached first, so that the closing socket's aborted wait reports no failure.
        auto old = std::move(connection_);
        std::error_code ignored;
        old->resolver.cancel();
        old->resolution.reset();
        old->socket.close(ignored);
    }
    auto completions = std::exchange(onCancelled_, {});
    for (auto& completion : completions) {
        completion();
    }
}

} // namespace druvel::transport
