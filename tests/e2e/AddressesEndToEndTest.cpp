// The HelloAck carries the addresses the host's announcer yields for this machine's interfaces, with
// the port the host listens on, whatever the client negotiated, and the event log says so.

#include "app/addresses/HostAddressAnnouncer.h"
#include "app/addresses/SystemInterfaceAddressListing.h"
#include "tests/e2e/DesktopEndToEndFixture.h"

#include <algorithm>

namespace druvel::e2e {
namespace {

using protocol::FeatureFlags;
using protocol::HostAddress;
using protocol::HostAddressKind;

TEST_F(DesktopEndToEndTest, HelloAckCarriesTheAddressesOfThisMachinesInterfaces) {
    addresses::SystemInterfaceAddressListing listing;
    const auto candidates = addresses::HostAddressAnnouncer::makeCandidates(
        listing.listInterfaceAddresses(), discovery::InterfaceNamingProfile::linuxNaming());
    // Overlay names come from reverse lookups; the literal addresses are what is compared.
    auto expected = addresses::HostAddressAnnouncer::buildAddresses(candidates, {}, port_);
    std::erase_if(expected, [](const HostAddress& a) { return a.kind == HostAddressKind::magicDNS; });
    const std::string line = expected.empty()
                                 ? "沒有可告知 iPhone 的位址"
                                 : "已告知 iPhone 這台電腦的位址（" + addresses::HostAddressAnnouncer::summarize(expected) + "）";

    for (const FeatureFlags features : {FeatureFlags{}, FeatureFlags::hostAdvertised}) {
        SCOPED_TRACE(features.rawValue);
        const std::size_t eventsBefore = host().eventTexts().size();
        ASSERT_NO_FATAL_FAILURE(connectWith(features));
        auto announced = helloAck().hostAddresses;
        std::erase_if(announced, [](const HostAddress& a) { return a.kind == HostAddressKind::magicDNS; });
        EXPECT_EQ(announced, expected);
        for (const auto& address : announced) {
            EXPECT_EQ(address.port, port_) << address.host;
            EXPECT_NE(address.host, "127.0.0.1");
            EXPECT_NE(address.host, "::1");
        }
        EXPECT_TRUE(host().waitFor(
            [&](const auto& s) {
                return std::any_of(s.events.begin() + static_cast<std::ptrdiff_t>(std::min(eventsBefore, s.events.size())),
                                   s.events.end(), [&](const auto& e) { return e.text == line; });
            },
            step))
            << line;
        ASSERT_NO_FATAL_FAILURE(sayGoodbye());
        client.reset();
    }
}

} // namespace
} // namespace druvel::e2e
