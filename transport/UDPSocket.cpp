#include "transport/UDPSocket.h"

#include "platform/Saturating.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <linux/errqueue.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace druvel::transport::UDPSocket {

namespace {

// DSCP AF41 in the upper six bits of the traffic-class byte.
constexpr int trafficClassAF41 = 34 << 2;

// Room for the control messages asked for: the destination of an IPv6 and of an IPv4 datagram.
constexpr std::size_t controlBytes = 128;
std::size_t controlSpace() {
    return std::min(controlBytes, CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo)));
}

} // namespace

void configure(asio::ip::udp::socket& socket, NetworkServiceClass serviceClass, bool wantPacketInfo) {
    const int fd = socket.native_handle();
    const bool isV6 = socket.local_endpoint().address().is_v6();
    const int on = 1;
    if (wantPacketInfo) {
        if (isV6) {
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
        }
        // On a dual-stack socket this reports the destination of IPv4 datagrams.
        ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &socketBufferBytes, sizeof socketBufferBytes);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &socketBufferBytes, sizeof socketBufferBytes);
    if (serviceClass == NetworkServiceClass::interactiveVideo) {
        ::setsockopt(fd, IPPROTO_IP, IP_TOS, &trafficClassAF41, sizeof trafficClassAF41);
        if (isV6) {
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &trafficClassAF41, sizeof trafficClassAF41);
        }
    }
    socket.non_blocking(true);
}

namespace {

// The peer of a received datagram, and what its control messages say about where it was sent to.
void readAddresses(const msghdr& message, const sockaddr_storage& from, Received& received) {
    if (from.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&from);
        asio::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &v4->sin_addr, bytes.size());
        received.peer = asio::ip::udp::endpoint(asio::ip::address_v4(bytes), ntohs(v4->sin_port));
    } else if (from.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&from);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &v6->sin6_addr, bytes.size());
        received.peer = asio::ip::udp::endpoint(asio::ip::address_v6(bytes, v6->sin6_scope_id), ntohs(v6->sin6_port));
    }
    // CMSG_NXTHDR takes a non-const header; it only reads it.
    auto& readable = const_cast<msghdr&>(message);
    for (cmsghdr* header = CMSG_FIRSTHDR(&readable); header != nullptr; header = CMSG_NXTHDR(&readable, header)) {
        if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(header), sizeof info);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &info.ipi6_addr, bytes.size());
            received.local = asio::ip::address_v6(bytes);
            received.interfaceIndex = info.ipi6_ifindex;
        } else if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(header), sizeof info);
            asio::ip::address_v4::bytes_type bytes;
            std::memcpy(bytes.data(), &info.ipi_addr, bytes.size());
            received.local = asio::ip::address_v4(bytes);
            received.interfaceIndex = static_cast<unsigned>(info.ipi_ifindex);
        }
    }
}

std::error_code receiveError() {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return {};
    }
    return std::error_code(errno, std::system_category());
}

} // namespace

// GCC 12 at -O2 inlines the copy of `Received` into the returned optional and takes the disengaged
// optional<address> in it for a read of uninitialised bytes (-Wmaybe-uninitialized), a known false
// positive of its optional copies (clang does not warn).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
std::optional<Received> receive(asio::ip::udp::socket& socket, std::span<std::uint8_t> buffer,
                                std::error_code& error) {
    error.clear();
    sockaddr_storage from{};
    iovec vector{buffer.data(), buffer.size()};
    alignas(cmsghdr) std::array<unsigned char, controlBytes> control{};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = controlSpace();
    ssize_t count = 0;
    do {
        count = ::recvmsg(socket.native_handle(), &message, MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        error = receiveError();
        return std::nullopt;
    }
    Received received;
    received.size = static_cast<std::size_t>(count);
    received.truncated = (message.msg_flags & MSG_TRUNC) != 0;
    readAddresses(message, from, received);
    return received;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

struct ReceiveBatch::Slot {
    sockaddr_storage from{};
    iovec vector{};
    alignas(cmsghdr) std::array<unsigned char, controlBytes> control{};
};

ReceiveBatch::ReceiveBatch(std::size_t capacity)
    : bytes_(capacity * receiveBufferSize), slots_(capacity), headers_(capacity), received_(capacity) {}

ReceiveBatch::~ReceiveBatch() = default;

ByteView ReceiveBatch::datagram(std::size_t i) const {
    return ByteView(bytes_.data() + i * receiveBufferSize, std::min(received_[i].size, receiveBufferSize));
}

std::size_t receive(asio::ip::udp::socket& socket, ReceiveBatch& batch, std::error_code& error) {
    error.clear();
    batch.count_ = 0;
    const std::size_t capacity = batch.capacity();
    // The kernel writes the lengths of names and control messages back: every slot is set afresh.
    for (std::size_t i = 0; i < capacity; ++i) {
        ReceiveBatch::Slot& slot = batch.slots_[i];
        slot.vector = iovec{batch.bytes_.data() + i * receiveBufferSize, receiveBufferSize};
        msghdr& message = batch.headers_[i].msg_hdr;
        message = msghdr{};
        message.msg_name = &slot.from;
        message.msg_namelen = sizeof slot.from;
        message.msg_iov = &slot.vector;
        message.msg_iovlen = 1;
        message.msg_control = slot.control.data();
        message.msg_controllen = controlSpace();
        batch.headers_[i].msg_len = 0;
    }
    int count = 0;
    do {
        count = ::recvmmsg(socket.native_handle(), batch.headers_.data(), static_cast<unsigned>(capacity), MSG_DONTWAIT,
                           nullptr);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        error = receiveError();
        return 0;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const msghdr& message = batch.headers_[i].msg_hdr;
        Received& received = batch.received_[i];
        received = Received{};
        received.size = batch.headers_[i].msg_len;
        received.truncated = (message.msg_flags & MSG_TRUNC) != 0;
        readAddresses(message, batch.slots_[i].from, received);
    }
    batch.count_ = static_cast<std::size_t>(count);
    return batch.count_;
}

namespace {

// Sends to `destination` as the socket takes it (nothing: the connected peer).
bool sendMessage(asio::ip::udp::socket& socket, ByteView datagram, const asio::ip::udp::endpoint* destination,
                 const std::optional<asio::ip::address>& local, std::error_code* error) {
    iovec vector{const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    if (destination != nullptr) {
        message.msg_name = const_cast<sockaddr*>(destination->data());
        message.msg_namelen = static_cast<socklen_t>(destination->size());
    }
    alignas(cmsghdr) std::array<unsigned char, 64> control{};
    if (local) {
        const asio::ip::address source = unmapped(*local);
        if (source.is_v4()) {
            message.msg_control = control.data();
            message.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = IPPROTO_IP;
            header->cmsg_type = IP_PKTINFO;
            header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            const auto bytes = source.to_v4().to_bytes();
            std::memcpy(&info.ipi_spec_dst, bytes.data(), bytes.size());
            std::memcpy(CMSG_DATA(header), &info, sizeof info);
        } else {
            message.msg_control = control.data();
            message.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = IPPROTO_IPV6;
            header->cmsg_type = IPV6_PKTINFO;
            header->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
            in6_pktinfo info{};
            const auto bytes = source.to_v6().to_bytes();
            std::memcpy(&info.ipi6_addr, bytes.data(), bytes.size());
            std::memcpy(CMSG_DATA(header), &info, sizeof info);
        }
    }
    ssize_t count = 0;
    do {
        count = ::sendmsg(socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (count < 0 && errno == EINTR);
    if (count < 0 && error != nullptr) {
        *error = std::error_code(errno, std::generic_category());
    }
    return count >= 0;
}

} // namespace

bool send(asio::ip::udp::socket& socket, ByteView datagram, const asio::ip::udp::endpoint* peer,
          const std::optional<asio::ip::address>& local, std::error_code* error) {
    if (peer == nullptr) {
        return sendMessage(socket, datagram, nullptr, local, error);
    }
    // A dual-stack socket reaches IPv4 peers through their mapped form.
    if (peer->address().is_v4() && socket.local_endpoint().address().is_v6()) {
        const asio::ip::udp::endpoint mapped(asio::ip::make_address_v6(asio::ip::v4_mapped, peer->address().to_v4()),
                                             peer->port());
        return sendMessage(socket, datagram, &mapped, local, error);
    }
    return sendMessage(socket, datagram, peer, local, error);
}

bool sendToSocketPeer(asio::ip::udp::socket& socket, ByteView datagram, const asio::ip::udp::endpoint& peer,
                      const std::optional<asio::ip::address>& local, std::error_code* error) {
    return sendMessage(socket, datagram, &peer, local, error);
}

void enableErrorReports(asio::ip::udp::socket& socket) {
    const int on = 1;
    if (socket.local_endpoint().address().is_v6()) {
        ::setsockopt(socket.native_handle(), IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
    }
    ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
}

std::optional<std::error_code> takeErrors(asio::ip::udp::socket& socket) {
    std::optional<std::error_code> last;
    // Queued reports first: while any is queued the socket keeps signalling an error condition.
    for (int i = 0; i < 64; ++i) {
        std::array<std::uint8_t, 512> payload{};
        iovec vector{payload.data(), payload.size()};
        alignas(cmsghdr) std::array<unsigned char, 512> control{};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        if (::recvmsg(socket.native_handle(), &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            break;
        }
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            const bool v4 = header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_RECVERR;
            const bool v6 = header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_RECVERR;
            if (v4 || v6) {
                sock_extended_err report{};
                std::memcpy(&report, CMSG_DATA(header), sizeof report);
                if (report.ee_errno != 0) {
                    last = std::error_code(static_cast<int>(report.ee_errno), std::generic_category());
                }
            }
        }
    }
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0) {
        last = std::error_code(pending, std::generic_category());
    }
    return last;
}

bool isUnreachable(const std::error_code& error) {
    if (error.category() != std::generic_category() && error.category() != std::system_category()) {
        return false;
    }
    switch (error.value()) {
    case ECONNREFUSED:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case ENONET:
    case EADDRNOTAVAIL:
    case EACCES:
    case EPERM:
        return true;
    default:
        return false;
    }
}

std::optional<asio::ip::address> sourceAddressToward(asio::io_context& context, const asio::ip::udp::endpoint& peer) {
    asio::ip::udp::socket probe(context);
    std::error_code error;
    probe.open(peer.protocol(), error);
    if (!error) {
        probe.connect(peer, error);
    }
    if (error) {
        return std::nullopt;
    }
    const asio::ip::udp::endpoint local = probe.local_endpoint(error);
    if (error) {
        return std::nullopt;
    }
    return local.address();
}

asio::ip::address unmapped(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

std::string endpointText(const asio::ip::udp::endpoint& endpoint) {
    const asio::ip::address address = unmapped(endpoint.address());
    const std::string port = std::to_string(endpoint.port());
    // Appended piece by piece: GCC 12 at -O2 takes `"[" + text` for a copy of an unbounded size
    // (-Wstringop-overflow), a known false positive of its string concatenation.
    std::string text;
    if (address.is_v6()) {
        text.push_back('[');
        text += address.to_string();
        text.push_back(']');
    } else {
        text = address.to_string();
    }
    text.push_back(':');
    text += port;
    return text;
}

namespace {

std::string systemInterfaceName(unsigned index) {
    std::array<char, IF_NAMESIZE> name{};
    if (index == 0 || ::if_indextoname(index, name.data()) == nullptr) {
        return {};
    }
    return std::string(name.data());
}

void appendDecimal(std::string& text, unsigned value) {
    std::array<char, 10> digits{};
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        text.push_back(digits[--count]);
    }
}

} // namespace

void appendEndpointText(std::string& text, const asio::ip::udp::endpoint& endpoint, InterfaceNames& names,
                        std::uint64_t now) {
    const asio::ip::address address = unmapped(endpoint.address());
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i > 0) {
                text.push_back('.');
            }
            appendDecimal(text, bytes[i]);
        }
    } else {
        const asio::ip::address_v6 v6 = address.to_v6();
        const auto bytes = v6.to_bytes();
        std::array<char, INET6_ADDRSTRLEN> bare{};
        if (::inet_ntop(AF_INET6, bytes.data(), bare.data(), static_cast<socklen_t>(bare.size())) == nullptr) {
            text += endpointText(endpoint);
            return;
        }
        text.push_back('[');
        text += bare.data();
        // The scope as the system's text form writes it: a link-local address's interface by name (its
        // number when it has none), any other by number.
        if (const unsigned long scope = v6.scope_id(); scope != 0) {
            text.push_back('%');
            const bool linkLocal = (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) ||
                                   (bytes[0] == 0xff && (bytes[1] & 0x0f) == 0x02);
            const std::string_view name =
                linkLocal ? names.name(static_cast<unsigned>(scope), now) : std::string_view{};
            if (name.empty()) {
                text += std::to_string(scope);
            } else {
                text += name;
            }
        }
        text.push_back(']');
    }
    text.push_back(':');
    appendDecimal(text, endpoint.port());
}

std::string interfaceName(unsigned index) {
    std::string name = systemInterfaceName(index);
    return name.empty() ? "?" : name;
}

InterfaceNames::InterfaceNames(Lookup lookup) : lookup_(lookup ? std::move(lookup) : Lookup(systemInterfaceName)) {}

std::string_view InterfaceNames::name(unsigned index, std::uint64_t now) {
    if (index == 0) {
        return {};
    }
    auto it = entries_.find(index);
    if (it != entries_.end() && now < platform::saturatingAdd(it->second.fetched, maxAge)) {
        return it->second.name;
    }
    if (it == entries_.end()) {
        if (entries_.size() >= maxEntries) {
            entries_.clear();
        }
        it = entries_.emplace(index, Entry{}).first;
    }
    it->second.name = lookup_(index);
    it->second.fetched = now;
    return it->second.name;
}

std::string interfaceNameOfAddress(const asio::ip::address& address) {
    const asio::ip::address wanted = unmapped(address);
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return "?";
    }
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> guard(list, ::freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) {
            continue;
        }
        if (entry->ifa_addr->sa_family == AF_INET && wanted.is_v4()) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (std::memcmp(&v4->sin_addr, wanted.to_v4().to_bytes().data(), 4) == 0) {
                return entry->ifa_name;
            }
        } else if (entry->ifa_addr->sa_family == AF_INET6 && wanted.is_v6()) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (std::memcmp(&v6->sin6_addr, wanted.to_v6().to_bytes().data(), 16) == 0) {
                return entry->ifa_name;
            }
        }
    }
    // Loopback addresses other than the configured one (127.0.0.2 ...) belong to lo too.
    if (wanted.is_loopback()) {
        return interfaceName(::if_nametoindex("lo"));
    }
    return "?";
}

protocol::HostEndpoint fromNetworkEndpoint(const asio::ip::udp::endpoint& endpoint) {
    return protocol::HostEndpoint::hostPort(unmapped(endpoint.address()).to_string(), endpoint.port());
}

} // namespace druvel::transport::UDPSocket
