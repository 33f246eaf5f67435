// The socket helpers the host's listener reads and describes flows with: many datagrams read with one
// system call, each with its peer, the address it was sent to, its interface and its truncation; the
// text of an endpoint written with cached interface names, the same as the system's; and how long a
// cached name is trusted.

#include "tests/support/LoopbackUDP.h"
#include "transport/UDPSocket.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>

#include <net/if.h>

#include <algorithm>
#include <string>
#include <vector>

namespace druvel::transport {
namespace {

using udp = asio::ip::udp;
using testsupport::LoopbackSocket;

TEST(UDPSocketBatch, ReadsWhatIsWaitingAcrossReadsWithEachDatagramsAddressesAndTruncation) {
    asio::io_context context;
    // A dual-stack socket as the listener opens it.
    udp::socket socket(context);
    socket.open(udp::v6());
    socket.set_option(asio::ip::v6_only(false));
    socket.bind(udp::endpoint(asio::ip::address_v6::any(), 0));
    UDPSocket::configure(socket, NetworkServiceClass::bestEffort, true);
    const std::uint16_t port = socket.local_endpoint().port();
    const unsigned loopback = ::if_nametoindex("lo");

    struct Sent {
        LoopbackSocket* from;
        std::string source;
        std::string target;
        std::size_t size;
    };
    LoopbackSocket first("127.0.0.1");
    LoopbackSocket second("127.0.0.2");
    LoopbackSocket v6("::1");
    // More than one read's worth (the batch below holds four), with a truncated datagram in each read.
    const std::vector<Sent> sent{
        {&first, "127.0.0.1", "127.0.0.1", 1},
        {&second, "127.0.0.2", "127.0.0.3", UDPSocket::receiveBufferSize + 1},
        {&v6, "::1", "::1", 1200},
        {&first, "127.0.0.1", "127.0.0.1", UDPSocket::receiveBufferSize},
        {&second, "127.0.0.2", "127.0.0.2", 3000},
        {&first, "127.0.0.1", "127.0.0.4", 17},
    };
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i].from->sendTo(sent[i].target, port, Bytes(sent[i].size, static_cast<std::uint8_t>(i)));
    }

    UDPSocket::ReceiveBatch batch(4);
    std::vector<std::size_t> reads;
    std::size_t index = 0;
    for (;;) {
        std::error_code error;
        const std::size_t count = UDPSocket::receive(socket, batch, error);
        ASSERT_FALSE(error) << error.message();
        if (count == 0) {
            break;
        }
        reads.push_back(count);
        ASSERT_EQ(batch.size(), count);
        for (std::size_t i = 0; i < count; ++i, ++index) {
            ASSERT_LT(index, sent.size());
            SCOPED_TRACE("datagram " + std::to_string(index));
            const Sent& expected = sent[index];
            const UDPSocket::Received& received = batch.received(i);
            const bool truncated = expected.size > UDPSocket::receiveBufferSize;
            EXPECT_EQ(received.truncated, truncated);
            EXPECT_EQ(UDPSocket::unmapped(received.peer.address()), asio::ip::make_address(expected.source));
            EXPECT_EQ(received.peer.port(), expected.from->port());
            ASSERT_TRUE(received.local);
            EXPECT_EQ(UDPSocket::unmapped(*received.local), asio::ip::make_address(expected.target));
            EXPECT_EQ(received.interfaceIndex, loopback);
            const ByteView bytes = batch.datagram(i);
            EXPECT_EQ(bytes.size(), truncated ? UDPSocket::receiveBufferSize : expected.size);
            EXPECT_EQ(std::count(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(index)),
                      static_cast<std::ptrdiff_t>(bytes.size()));
        }
    }
    EXPECT_EQ(index, sent.size());
    EXPECT_EQ(reads, (std::vector<std::size_t>{4, 2}));
}

TEST(UDPSocketText, EndpointTextWithCachedNamesIsTheSystemsOwn) {
    const unsigned loopback = ::if_nametoindex("lo");
    ASSERT_NE(loopback, 0u);
    const auto v6 = [](const char* text, unsigned long scope) {
        asio::ip::address_v6 address = asio::ip::make_address_v6(text);
        address.scope_id(scope);
        return asio::ip::address(address);
    };
    struct Case {
        udp::endpoint endpoint;
        std::string text;
    };
    const std::vector<Case> cases{
        {{asio::ip::make_address("127.0.0.1"), 57890}, "127.0.0.1:57890"},
        {{asio::ip::make_address("::ffff:192.0.2.7"), 9}, "192.0.2.7:9"},
        {{asio::ip::make_address("255.255.255.255"), 65535}, "255.255.255.255:65535"},
        {{asio::ip::make_address("0.0.0.0"), 0}, "0.0.0.0:0"},
        {{asio::ip::make_address("::1"), 1}, "[::1]:1"},
        {{asio::ip::make_address("2001:db8:0:0:1:0:0:1"), 443}, "[2001:db8::1:0:0:1]:443"},
        {{v6("fe80::1", loopback), 5353}, "[fe80::1%lo]:5353"},
        {{v6("ff02::fb", loopback), 5353}, "[ff02::fb%lo]:5353"},
        // A link-local address on an interface that is gone: its number, as the system writes it.
        {{v6("fe80::2", 999'999), 7}, "[fe80::2%999999]:7"},
        // A scope on an address that is not link-local is always a number.
        {{v6("2001:db8::5", loopback), 7}, "[2001:db8::5%" + std::to_string(loopback) + "]:7"},
    };
    UDPSocket::InterfaceNames names;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = "lo ";
        UDPSocket::appendEndpointText(text, c.endpoint, names, 0);
        EXPECT_EQ(text, "lo " + c.text);
        EXPECT_EQ(UDPSocket::endpointText(c.endpoint), c.text);
    }
}

TEST(UDPSocketText, InterfaceNamesAreLookedUpOnceAndAgainOnlyWhenOld) {
    std::vector<unsigned> lookups;
    UDPSocket::InterfaceNames names([&](unsigned index) {
        lookups.push_back(index);
        // Index 9 has no interface; the others are renamed on every look-up.
        return index == 9 ? std::string() : "if" + std::to_string(index) + "." + std::to_string(lookups.size());
    });
    constexpr std::uint64_t age = UDPSocket::InterfaceNames::maxAge;
    struct Step {
        unsigned index;
        std::uint64_t now;
        std::string name;
        std::vector<unsigned> lookups; // all so far
    };
    const std::vector<Step> steps{
        {2, 1'000, "if2.1", {2}},
        {2, 1'000 + age - 1, "if2.1", {2}},        // still young: no look-up
        {3, 1'000 + age - 1, "if3.2", {2, 3}},     // an index not seen before: at once
        {2, 1'000 + age, "if2.3", {2, 3, 2}},      // old: looked up again, the new name shows
        {0, 1'000 + age, "", {2, 3, 2}},           // no interface at all: nothing to look up
        {9, 1'000 + age, "", {2, 3, 2, 9}},        // none found is kept too
        {9, 1'000 + 2 * age - 1, "", {2, 3, 2, 9}},
        {3, 1'000 + age - 2, "if3.2", {2, 3, 2, 9}}, // a clock read earlier than the look-up: kept
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.index) + " at " + std::to_string(step.now));
        EXPECT_EQ(names.name(step.index, step.now), step.name);
        EXPECT_EQ(lookups, step.lookups);
    }
}

} // namespace
} // namespace druvel::transport
