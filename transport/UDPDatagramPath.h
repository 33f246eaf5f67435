#pragma once

#include "platform/Bytes.h"
#include "protocol/HostEndpoint.h"
#include "protocol/MonotonicClock.h"
#include "transport/BonjourServiceResolver.h"
#include "transport/DatagramPath.h"
#include "transport/NetworkServiceClass.h"
#include "transport/UDPSocket.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace druvel::transport {

class RouteChangeMonitor;

// What an outgoing flow uses besides its socket.
struct OutgoingPathServices {
    // Resolves a DNS-SD endpoint into addresses; without one such an endpoint never connects.
    std::shared_ptr<BonjourServiceResolver> resolver;
    // The local address the system would now send from toward a peer, nothing when it has no route;
    // UDPSocket::sourceAddressToward when not given.
    std::function<std::optional<asio::ip::address>(const asio::ip::udp::endpoint& peer)> sourceAddressProbe;
    // Whether the kernel's routing changes are watched (see routesChanged).
    bool watchRoutes = true;
};

// One UDP flow between this device and one remote endpoint, on the transport queue's io_context.
//
// Two kinds exist. A flow the host's listener accepted shares the listener's socket: the listener
// hands it the datagrams of its peer, and it answers from the local address the peer sent to. A flow
// the client opens owns one connected socket toward its endpoint (resolving a host name first); when
// that socket fails the path can be restarted with a fresh one, at most once a second on sends. A
// DNS-SD endpoint is resolved through the resolver and connected to the first address found.
//
// An outgoing flow reports its viability and whether a better path is available. It stops being
// viable when the kernel reports the peer unreachable (ICMP refused or unreachable on the connected
// socket, or a send failing so), or when a routing change leaves no route toward it; it is viable
// again once a datagram of the peer arrives or a route reappears. A better path is available when,
// after a routing change, the system would send toward the peer from another local address than
// the one the socket is bound to: only a fresh socket would use the new route.
//
// Cancel is one-way and waits, up to one second, for the datagrams sent with sendTrackingFlush to
// have left (the close packets). Everything but endpointDescription and resolvedEndpoint runs on the
// transport queue; those two read values kept under their own locks.
class UDPDatagramPath final : public FlushingDatagramPath,
                              public ResolvedEndpointReporting,
                              public std::enable_shared_from_this<UDPDatagramPath> {
public:
    using OnDatagram = std::function<void(ByteView datagram, const std::shared_ptr<UDPDatagramPath>& path)>;
    using OnFailure = std::function<void(const std::shared_ptr<UDPDatagramPath>& path)>;
    // What a flow reports to its owner. The listener gives every flow it accepts the same one, so that a
    // new flow costs no copies of them.
    struct Callbacks {
        OnDatagram onDatagram;
        OnFailure onFailure;
    };

    // How long a cancel waits for flush-tracked sends, and the shortest time between restarts on sends.
    static constexpr std::uint64_t cancelFlushLimit = 1'000'000; // µs
    static constexpr std::uint64_t restartInterval = 1'000'000; // µs
    // Datagrams kept for an outgoing flow while its endpoint is being resolved; later ones are lost.
    static constexpr std::size_t maxWaitingDatagrams = 16;

    // A flow of the listener's socket from `peer` to `local`, which arrived on `interfaceIndex`. `peer`
    // is as the socket reported it (UDPSocket::receive), which is also how datagrams leave for it;
    // `names` names the interface without a system call when it has been seen before.
    // The texts an accepted flow from `peer` on `interfaceIndex` goes by: its endpoint description
    // ("eth0 192.0.2.7:4000") and its source address ("192.0.2.7"), as the flow reports them.
    struct AcceptedNames {
        std::string description;
        std::string sourceAddress;
    };
    static AcceptedNames nameAccepted(const asio::ip::udp::endpoint& peer, unsigned interfaceIndex,
                                      UDPSocket::InterfaceNames& names, std::uint64_t now);
    // As below, with the names already made (nameAccepted for the same peer and interface).
    static std::shared_ptr<UDPDatagramPath> makeAccepted(std::shared_ptr<asio::ip::udp::socket> socket,
                                                         asio::ip::udp::endpoint peer,
                                                         std::optional<asio::ip::address> local, AcceptedNames names,
                                                         std::shared_ptr<protocol::MonotonicClock> clock,
                                                         std::shared_ptr<const Callbacks> callbacks);
    static std::shared_ptr<UDPDatagramPath> makeAccepted(std::shared_ptr<asio::ip::udp::socket> socket,
                                                         asio::ip::udp::endpoint peer,
                                                         std::optional<asio::ip::address> local,
                                                         unsigned interfaceIndex, UDPSocket::InterfaceNames& names,
                                                         std::shared_ptr<protocol::MonotonicClock> clock,
                                                         std::shared_ptr<const Callbacks> callbacks);
    // A restartable flow toward a host-and-port endpoint, with a socket of its own.
    static std::shared_ptr<UDPDatagramPath> makeOutgoing(asio::io_context& context, protocol::HostEndpoint endpoint,
                                                         NetworkServiceClass serviceClass,
                                                         std::shared_ptr<protocol::MonotonicClock> clock,
                                                         OnDatagram onDatagram, OutgoingPathServices services = {});
    ~UDPDatagramPath() override;

private:
    struct Token {
        explicit Token() = default;
    };

public:
    // For make_shared in makeAccepted and makeOutgoing only: nobody else can name a Token.
    UDPDatagramPath(Token, asio::io_context& context, std::shared_ptr<protocol::MonotonicClock> clock, bool restartable,
                    std::shared_ptr<const Callbacks> callbacks, std::string description);

    UDPDatagramPath(const UDPDatagramPath&) = delete;
    UDPDatagramPath& operator=(const UDPDatagramPath&) = delete;

    // --- DatagramPath, FlushingDatagramPath, ResolvedEndpointReporting ---
    std::string endpointDescription() const override;
    // An accepted flow: its peer's address (an IPv4-mapped one as IPv4), whatever the interface.
    std::string sourceAddress() const override;
    void send(ByteView datagram) override;
    void sendTrackingFlush(ByteView datagram) override;
    std::optional<protocol::HostEndpoint> resolvedEndpoint() const override;

    // Starts the flow: an accepted one is ready at once; an outgoing one resolves, connects and starts
    // receiving. Called once by the owner after construction.
    void start();
    // Replaces the socket of an outgoing flow with a fresh one (no effect on an accepted flow).
    void restart(std::uint64_t now);
    // Cancels once the flush-tracked sends have left or a second has passed; `completion` runs when
    // the cancel is carried out (at once when it already was).
    void cancel(std::function<void()> completion = {});

    // The listener hands in a datagram of this flow.
    void deliver(ByteView datagram);
    // The listener's socket failed: the flow has failed too.
    void fail();
    // The routing tables changed: re-checks the viability and the better path of a connected
    // outgoing flow. Called by the route monitor.
    void routesChanged();

    // --- state, read by the connector's refresh and by tests (transport queue) ---
    bool restartable() const { return restartable_; }
    bool cancelRequested() const { return cancelRequested_; }
    bool isCancelled() const { return isCancelled_; }
    bool failed() const { return failed_; }
    bool isReady() const { return isReady_; }
    bool isViable() const { return isViable_; }
    bool hasBetterPath() const { return hasBetterPath_; }
    bool isHealthy() const { return !failed_ && isReady_ && isViable_ && !hasBetterPath_; }
    std::int64_t flushesPending() const { return flushesPending_; }
    std::uint64_t lastRestart() const { return lastRestart_; }
    // Datagrams dropped because they arrived truncated.
    std::uint64_t truncatedCount() const { return truncatedCount_; }

private:
    struct Connection;

    void sendNow(ByteView datagram, bool trackFlush);
    void restartIfDue();
    void connect(const std::shared_ptr<Connection>& connection);
    void connectTo(const std::shared_ptr<Connection>& connection, const asio::ip::udp::endpoint& target);
    void receiveNext(const std::shared_ptr<Connection>& connection);
    void handleFailed(const std::shared_ptr<Connection>& connection);
    void noteError(const std::error_code& error);
    void flushProcessed();
    void finishCancel();
    void setDescription(std::string description);

    asio::io_context& context_;
    std::shared_ptr<protocol::MonotonicClock> clock_;
    bool restartable_;
    std::shared_ptr<const Callbacks> callbacks_;

    // Accepted flows: the listener's socket, the peer (as the socket reports it) and the address it
    // sent to; the peer's address as sourceAddress gives it. Set before the path is shared, never
    // changed after.
    std::shared_ptr<asio::ip::udp::socket> sharedSocket_;
    asio::ip::udp::endpoint peer_;
    std::optional<asio::ip::address> local_;
    std::string sourceAddress_;
    // Outgoing flows: the endpoint and the current connection.
    protocol::HostEndpoint endpoint_;
    NetworkServiceClass serviceClass_ = NetworkServiceClass::bestEffort;
    std::shared_ptr<Connection> connection_;
    OutgoingPathServices services_;
    std::shared_ptr<RouteChangeMonitor> routes_;
    // Viability was withdrawn because no route led to the peer.
    bool unroutable_ = false;

    bool failed_ = false;
    std::uint64_t lastRestart_ = 0;
    bool isReady_ = false;
    bool isViable_ = true;
    bool hasBetterPath_ = false;
    std::int64_t flushesPending_ = 0;
    bool cancelRequested_ = false;
    bool isCancelled_ = false;
    std::vector<std::function<void()>> onCancelled_;
    std::unique_ptr<asio::steady_timer> cancelTimer_;
    std::uint64_t truncatedCount_ = 0;

    mutable std::mutex describeLock_;
    std::string describe_;
    mutable std::mutex resolvedLock_;
    std::optional<protocol::HostEndpoint> resolved_;
};

} // namespace druvel::transport
