#include "app/addresses/SystemInterfaceAddressListing.h"

#include "platform/Utf8.h"

#include <arpa/inet.h>
#include <array>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace druvel::addresses {

namespace {

std::string decodedHost(const char* buffer) {
    const auto length = std::strlen(buffer);
    return platform::decodeUtf8Replacing(ByteView(reinterpret_cast<const std::uint8_t*>(buffer), length));
}

} // namespace

std::vector<HostAddressInterfaceEntry> SystemInterfaceAddressListing::listInterfaceAddresses() {
    std::vector<HostAddressInterfaceEntry> entries;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0 || list == nullptr) {
        return entries;
    }
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        if (item->ifa_addr == nullptr || item->ifa_name == nullptr) {
            continue;
        }
        const auto flags = item->ifa_flags;
        if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0 || (flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        const auto family = item->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) {
            continue;
        }
        const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        std::array<char, NI_MAXHOST> host{};
        if (getnameinfo(item->ifa_addr, length, host.data(), host.size(), nullptr, 0, NI_NUMERICHOST) != 0) {
            continue;
        }
        entries.push_back(HostAddressInterfaceEntry{item->ifa_name, decodedHost(host.data())});
    }
    freeifaddrs(list);
    return entries;
}

std::optional<std::string> GetnameinfoReverseResolver::reverseLookup(const std::string& address) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = 0;
    if (inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr) != 1) {
        return std::nullopt;
    }
    std::array<char, NI_MAXHOST> host{};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof(socketAddress), host.data(),
                    host.size(), nullptr, 0, NI_NAMEREQD) != 0) {
        return std::nullopt;
    }
    auto name = decodedHost(host.data());
    if (name.empty()) {
        return std::nullopt;
    }
    return name;
}

} // namespace druvel::addresses
