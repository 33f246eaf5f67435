#pragma once

#include "platform/Bytes.h"
#include "protocol/HostEndpoint.h"
#include "transport/NetworkServiceClass.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace druvel::transport {

// The socket-level pieces the datagram paths and the listener share: reading one datagram with the
// address it was sent to, sending from a chosen local address, the text forms of endpoints.
namespace UDPSocket {

// Datagrams are read into a buffer of this size; a longer one arrives truncated and is dropped.
inline constexpr std::size_t receiveBufferSize = 2048;
// Kernel buffer sizes asked for (the kernel caps them at its maximum).
inline constexpr int socketBufferBytes = 4 * 1024 * 1024;

struct Received {
    std::size_t size = 0;
    asio::ip::udp::endpoint peer;
    // The address the peer sent to and the interface it came in on, when the socket reports them.
    std::optional<asio::ip::address> local;
    unsigned interfaceIndex = 0;
    bool truncated = false;
};

// Turns on reporting of the destination address (IPv4 and IPv6), bigger buffers and the traffic
// class. Errors of the optional settings are ignored.
void configure(asio::ip::udp::socket& socket, NetworkServiceClass serviceClass, bool wantPacketInfo);

// Reads one datagram without blocking. std::nullopt with `error` clear means nothing is waiting.
std::optional<Received> receive(asio::ip::udp::socket& socket, std::span<std::uint8_t> buffer, std::error_code& error);

// Sends one datagram without blocking, to `peer` (or to the connected peer when it is not given),
// from `local` when given. Returns false when the datagram did not leave.
bool send(asio::ip::udp::socket& socket, ByteView datagram, const asio::ip::udp::endpoint* peer,
          const std::optional<asio::ip::address>& local, std::error_code* error = nullptr);

// Asks the kernel to report every ICMP error of a connected socket (unreachable networks and hosts,
// not only refused ports) on the socket's error queue.
void enableErrorReports(asio::ip::udp::socket& socket);
// Reads and empties the socket's error queue and its pending error; the last error found, if any.
std::optional<std::error_code> takeErrors(asio::ip::udp::socket& socket);
// Whether an error says that the peer cannot be reached over this path right now.
bool isUnreachable(const std::error_code& error);
// The local address the system would send from toward `peer` at this moment, found by connecting a
// throw-away socket (nothing is sent); nothing when there is no route toward it.
std::optional<asio::ip::address> sourceAddressToward(asio::io_context& context, const asio::ip::udp::endpoint& peer);

// An IPv4-mapped IPv6 address as the IPv4 address it stands for; others unchanged.
asio::ip::address unmapped(const asio::ip::address& address);
// "127.0.0.1:57890", "[::1]:57890", "[fe80::1%eth0]:57890".
std::string endpointText(const asio::ip::udp::endpoint& endpoint);
// The interface name for an index; "?" when there is none.
std::string interfaceName(unsigned index);
// The interface that carries a local address; "?" when none does.
std::string interfaceNameOfAddress(const asio::ip::address& address);
// The host-and-port endpoint a network endpoint stands for: the address's text form and the port.
protocol::HostEndpoint fromNetworkEndpoint(const asio::ip::udp::endpoint& endpoint);

} // namespace UDPSocket

} // namespace druvel::transport
