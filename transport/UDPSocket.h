#pragma once

#include "platform/Bytes.h"
#include "protocol/HostEndpoint.h"
#include "transport/NetworkServiceClass.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <sys/socket.h>

namespace druvel::transport {

// The socket-level pieces the datagram paths and the listener share: reading datagrams with the
// address they were sent to (one at a time, or many with one system call), sending from a chosen local
// address, the text forms of endpoints.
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

// Room for up to `capacity` datagrams of receiveBufferSize bytes each, read with one system call, and
// what the last read put there. Its owner keeps it for the life of the socket: nothing is allocated
// per read.
class ReceiveBatch {
public:
    explicit ReceiveBatch(std::size_t capacity);
    ~ReceiveBatch();
    ReceiveBatch(const ReceiveBatch&) = delete;
    ReceiveBatch& operator=(const ReceiveBatch&) = delete;

    std::size_t capacity() const { return received_.size(); }
    // The datagrams of the last read, in the order the socket had them.
    std::size_t size() const { return count_; }
    const Received& received(std::size_t i) const { return received_[i]; }
    // Datagram `i`'s bytes (only its beginning when it was truncated).
    ByteView datagram(std::size_t i) const;

private:
    friend std::size_t receive(asio::ip::udp::socket& socket, ReceiveBatch& batch, std::error_code& error);
    struct Slot;

    std::vector<std::uint8_t> bytes_;
    std::vector<Slot> slots_;
    std::vector<mmsghdr> headers_;
    std::vector<Received> received_;
    std::size_t count_ = 0;
};

// Reads as many datagrams as are waiting, up to the batch's capacity, without blocking, with one
// system call; each comes with its peer, the address it was sent to and its interface, and whether it
// was truncated. Returns how many were read; 0 with `error` clear means nothing is waiting. An error
// met after some datagrams were read is reported by the next call.
std::size_t receive(asio::ip::udp::socket& socket, ReceiveBatch& batch, std::error_code& error);

// Sends one datagram without blocking, to `peer` (or to the connected peer when it is not given),
// from `local` when given. Returns false when the datagram did not leave.
bool send(asio::ip::udp::socket& socket, ByteView datagram, const asio::ip::udp::endpoint* peer,
          const std::optional<asio::ip::address>& local, std::error_code* error = nullptr);
// The same to a peer given as this socket reports its peers (as receive gives them: on a dual-stack
// socket an IPv4 peer in its IPv4-mapped form), which needs no look at the socket's own address.
bool sendToSocketPeer(asio::ip::udp::socket& socket, ByteView datagram, const asio::ip::udp::endpoint& peer,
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

// Interface names by index, kept once looked up, so that a datagram from a new endpoint is described
// without a system call. Names change rarely: one is looked up again once it is older than maxAge, and
// an index not seen before at once. Confined to its owner's queue.
class InterfaceNames {
public:
    // The system's name of an index; empty when there is none.
    using Lookup = std::function<std::string(unsigned index)>;

    static constexpr std::uint64_t maxAge = 10'000'000; // µs
    // Indexes kept; beyond them (interfaces made and removed for a long time) the table starts afresh.
    static constexpr std::size_t maxEntries = 256;

    // `lookup` defaults to the system's (if_indextoname).
    explicit InterfaceNames(Lookup lookup = {});

    // The name of interface `index` at `now` (µs of a monotonic clock); empty when there is none.
    // Valid until the next call.
    std::string_view name(unsigned index, std::uint64_t now);

private:
    struct Entry {
        std::string name;
        std::uint64_t fetched = 0;
    };
    Lookup lookup_;
    std::unordered_map<unsigned, Entry> entries_;
};

// Appends endpointText's text to `text`, with the interface of a link-local IPv6 address named through
// `names`.
void appendEndpointText(std::string& text, const asio::ip::udp::endpoint& endpoint, InterfaceNames& names,
                        std::uint64_t now);

// The interface that carries a local address; "?" when none does.
std::string interfaceNameOfAddress(const asio::ip::address& address);
// The host-and-port endpoint a network endpoint stands for: the address's text form and the port.
protocol::HostEndpoint fromNetworkEndpoint(const asio::ip::udp::endpoint& endpoint);

} // namespace UDPSocket

} // namespace druvel::transport
