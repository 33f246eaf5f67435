#include "discovery/HostAddressClassifier.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace druvel::discovery {
namespace {

namespace C = HostAddressClassifier;
using protocol::HostAddressKind;

struct InterfaceCase {
    const char* interfaceName;
    const char* address;
    std::optional<HostAddressKind> kind;
};

void expectKinds(const std::vector<InterfaceCase>& cases, const InterfaceNamingProfile& profile) {
    for (const auto& c : cases) {
        EXPECT_EQ(C::classifyInterfaceAddress(c.interfaceName, c.address, profile), c.kind)
            << c.interfaceName << " " << c.address;
    }
}

TEST(HostAddressClassifier, InterfaceAddressesWithBsdNames) {
    const auto lan = HostAddressKind::lan;
    const auto tailscale = HostAddressKind::tailscale;
    const auto other = HostAddressKind::other;
    expectKinds({{"en0", "192.168.1.20", lan},
                 {"en0", "203.0.113.9", lan},
                 {"en0", "fd12:3456::1", lan},
                 {"en0", "2001:db8::7", lan},
                 {"bridge100", "192.168.64.1", lan},
                 {"utun3", "100.101.102.103", tailscale},
                 {"en0", "100.101.102.103", lan},
                 {"en0", "fd7a:115c:a1e0::5", tailscale},
                 {"utun3", "10.8.0.2", other},
                 {"lo0", "127.0.0.1", std::nullopt},
                 {"awdl0", "192.168.1.30", std::nullopt},
                 {"XHC20", "192.168.1.31", std::nullopt},
                 {"xhc0", "192.168.1.32", other},
                 {"en0", "169.254.10.1", std::nullopt},
                 {"en0", "fe80::1%en0", std::nullopt},
                 {"en0", "ff02::1", std::nullopt},
                 {"en0", "224.0.0.251", std::nullopt},
                 {"en0", "0.1.2.3", std::nullopt},
                 {"en0", "::1", std::nullopt},
                 {"0en", "192.168.1.20", std::nullopt},
                 {"en0", "not an address", std::nullopt}},
                InterfaceNamingProfile::darwinNaming());
}

TEST(HostAddressClassifier, InterfaceAddressesWithLinuxNames) {
    const auto lan = HostAddressKind::lan;
    const auto tailscale = HostAddressKind::tailscale;
    const auto other = HostAddressKind::other;
    expectKinds({{"eth0", "192.168.1.20", lan},
                 {"enp3s0", "192.168.1.20", lan},
                 {"wlp2s0", "192.168.1.20", lan},
                 {"br0", "192.168.1.20", lan},
                 {"bond0", "192.168.1.20", lan},
                 {"docker0", "172.17.0.1", std::nullopt},
                 {"br-1a2b", "172.18.0.1", std::nullopt},
                 {"veth12", "192.168.1.20", std::nullopt},
                 {"virbr0", "192.168.122.1", std::nullopt},
                 {"lo", "127.0.0.1", std::nullopt},
                 {"lo", "192.168.1.20", std::nullopt},
                 {"tailscale0", "100.101.102.103", tailscale},
                 {"tailscale0", "fd7a:115c:a1e0::5", tailscale},
                 {"eth0", "fd7a:115c:a1e0::5", tailscale},
                 {"wg0", "10.8.0.2", other},
                 {"eth0", "fe80::1%eth0", std::nullopt}},
                InterfaceNamingProfile::linuxNaming());
    // The Linux names are the default.
    EXPECT_EQ(C::classifyInterfaceAddress("eth0", "192.168.1.20"), lan);
    EXPECT_EQ(C::classifyInterfaceAddress("docker0", "172.17.0.1"), std::nullopt);
}

TEST(HostAddressClassifier, BaseNames) {
    EXPECT_EQ(C::interfaceBaseName("en0"), "en");
    EXPECT_EQ(C::interfaceBaseName("bridge100"), "bridge");
    EXPECT_EQ(C::interfaceBaseName("utun4"), "utun");
    EXPECT_EQ(C::interfaceBaseName("XHC20"), "XHC");
    EXPECT_EQ(C::interfaceBaseName("lo"), "lo");
    EXPECT_EQ(C::interfaceBaseName("4en"), "");
    EXPECT_EQ(C::interfaceBaseName("en\xd9\xa3x"), "en"); // ARABIC-INDIC DIGIT THREE is numeric
}

TEST(HostAddressClassifier, ParsesLiterals) {
    const auto overlay = C::parseIPLiteral(" [FD7A:115C:A1E0::1]\t");
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->text, "fd7a:115c:a1e0::1");
    EXPECT_EQ(overlay->bytes.size(), 16u);
    EXPECT_TRUE(overlay->isTailscale());
    EXPECT_TRUE(overlay->isPrivate());
    EXPECT_TRUE(overlay->isUsable());

    const auto ipv4 = C::parseIPLiteral("\xe3\x80\x80" "100.64.0.7\xc2\xa0"); // U+3000 and U+00A0
    ASSERT_TRUE(ipv4);
    EXPECT_EQ(ipv4->text, "100.64.0.7");
    EXPECT_EQ(ipv4->bytes, (std::vector<std::uint8_t>{100, 64, 0, 7}));
    EXPECT_TRUE(ipv4->isTailscale());
    EXPECT_FALSE(ipv4->isPrivate());
    EXPECT_TRUE(ipv4->isUsable());

    EXPECT_EQ(C::parseIPLiteral("fe80::1%utun3"), C::parseIPLiteral("FE80::1"));
    EXPECT_EQ(std::hash<C::IPLiteral>{}(*C::parseIPLiteral("fe80::1%en0")),
              std::hash<C::IPLiteral>{}(*C::parseIPLiteral("fe80::1")));
    EXPECT_TRUE(C::parseIPLiteral("fe80::1")->isLinkLocal());

    for (const char* refused : {"100.64.0.1%en0", "1.2.3", "1.2.3.4\n", "\n1.2.3.4", "", "[]", "::g", "host:1234"}) {
        EXPECT_FALSE(C::parseIPLiteral(refused)) << refused;
    }
}

TEST(HostAddressClassifier, RangePredicates) {
    struct Case {
        const char* address;
        bool usable, tailscale, linkLocal, isPrivate;
    };
    for (const auto& c : std::vector<Case>{{"10.1.2.3", true, false, false, true},
                                           {"172.16.0.1", true, false, false, true},
                                           {"172.32.0.1", true, false, false, false},
                                           {"192.168.0.1", true, false, false, true},
                                           {"100.127.255.255", true, true, false, false},
                                           {"100.128.0.1", true, false, false, false},
                                           {"169.254.1.1", false, false, true, false},
                                           {"127.0.0.1", false, false, false, false},
                                           {"223.255.255.255", true, false, false, false},
                                           {"fc00::1", true, false, false, true},
                                           {"2001:db8::1", true, false, false, false},
                                           {"4000::1", false, false, false, false},
                                           {"febf::1", false, false, true, false},
                                           {"fec0::1", false, false, false, false}}) {
        const auto literal = C::parseIPLiteral(c.address);
        ASSERT_TRUE(literal) << c.address;
        EXPECT_EQ(literal->isUsable(), c.usable) << c.address;
        EXPECT_EQ(literal->isTailscale(), c.tailscale) << c.address;
        EXPECT_EQ(literal->isLinkLocal(), c.linkLocal) << c.address;
        EXPECT_EQ(literal->isPrivate(), c.isPrivate) << c.address;
    }
}

TEST(HostAddressClassifier, NormalisesHostsAndRecognisesMagicDNSNames) {
    EXPECT_EQ(C::normalizedHost("  Mac.Example.. "), "mac.example");
    EXPECT_EQ(C::normalizedHost("."), "");
    EXPECT_EQ(C::normalizedHost("[FE80::1]"), "fe80::1");
    EXPECT_EQ(C::normalizedHost("\xc2\xa0Mac\xe3\x80\x80"), "mac");
    EXPECT_EQ(C::normalizedHost("mac\n"), "mac\n");

    EXPECT_TRUE(C::isMagicDNSName("desk.tail1234.ts.net"));
    EXPECT_TRUE(C::isMagicDNSName("DESK.TS.NET"));
    EXPECT_TRUE(C::isMagicDNSName("desk.ts.net."));
    EXPECT_FALSE(C::isMagicDNSName(".ts.net"));
    EXPECT_FALSE(C::isMagicDNSName("ts.net"));
    EXPECT_FALSE(C::isMagicDNSName(".desk.ts.net"));
    EXPECT_FALSE(C::isMagicDNSName("desk..ts.net"));
    EXPECT_FALSE(C::isMagicDNSName("de sk.ts.net"));
    EXPECT_FALSE(C::isMagicDNSName("desk.example.net"));
}

TEST(HostAddressClassifier, ClassifiesHostTexts) {
    const std::vector<std::pair<const char*, std::optional<HostAddressKind>>> cases{
        {"localhost", std::nullopt},
        {"printer.local", HostAddressKind::lan},
        {"server.example", HostAddressKind::other},
        {"[::1]", std::nullopt},
        {"169.254.3.4", HostAddressKind::lan},
        {"fe80::1%en0", HostAddressKind::lan},
        {"203.0.113.5", HostAddressKind::other},
        {"100.101.102.103", HostAddressKind::tailscale},
        {"desk.tail1234.ts.net.", HostAddressKind::magicDNS},
        {"", std::nullopt},
        {"host:1234", std::nullopt},
    };
    for (const auto& [host, kind] : cases) {
        EXPECT_EQ(C::classifyHost(host), kind) << host;
    }
    EXPECT_TRUE(C::isTailscaleHost("fd7a:115c:a1e0::2"));
    EXPECT_TRUE(C::isTailscaleHost("Desk.ts.net"));
    EXPECT_FALSE(C::isTailscaleHost("192.168.1.2"));
    EXPECT_FALSE(C::isTailscaleHost("desk.local"));
}

} // namespace
} // namespace druvel::discovery
