#include "discovery/BonjourTXT.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace druvel::discovery {
namespace {

using protocol::ProtocolVersion;

TEST(BonjourTXT, AdvertisementCarriesExactlyTheThreeKeys) {
    const std::vector<std::uint8_t> fingerprint{0x0A, 0xFF, 0x00, 0x7B, 0x11, 0x22};
    const auto advertisement = BonjourTXT::makeAdvertisement("Desk", fingerprint, true, ProtocolVersion{1, 4});
    EXPECT_EQ(advertisement.serviceName, "Desk");
    EXPECT_EQ(advertisement.txtRecord,
              (std::map<std::string, std::string>{{"v", "1.4"}, {"fp", "0aff007b"}, {"pm", "1"}}));

    const auto closed = BonjourTXT::makeAdvertisement("Desk", fingerprint, false, ProtocolVersion{12, 300});
    EXPECT_EQ(closed.txtRecord.at("pm"), "0");
    EXPECT_EQ(closed.txtRecord.at("v"), "12.300");

    EXPECT_EQ(BonjourTXT::fingerprintPrefix(std::vector<std::uint8_t>{0xAB, 0x01}), "ab01");
    EXPECT_EQ(BonjourTXT::fingerprintPrefix({}), "");
    EXPECT_EQ(hexDigits(std::vector<std::uint8_t>{0x00, 0x0f, 0xf0}), (std::vector<std::string>{"00", "0f", "f0"}));
}

// What the advertiser publishes is the advertisement's map, entry for entry, without the service
// name; a browser reading those entries back finds the same version, prefix and pairing mode.
TEST(BonjourTXT, TXTRecordIsTheMapEntryForEntryAndReadsBack) {
    const std::vector<std::uint8_t> fingerprint{0x0A, 0xFF, 0x00, 0x7B};
    for (const bool pairing : {true, false}) {
        SCOPED_TRACE(pairing);
        const auto advertisement = BonjourTXT::makeAdvertisement("Desk=1", fingerprint, pairing, ProtocolVersion{1, 4});
        const auto record = BonjourTXT::txtRecord(advertisement);
        EXPECT_EQ(record, (BonjourTXT::TXTRecord{{"fp", "0aff007b"}, {"pm", pairing ? "1" : "0"}, {"v", "1.4"}}));
        const std::map<std::string, std::string> read(record.begin(), record.end());
        const auto host = BonjourTXT::makeDiscoveredHost("Desk=1", "_druvel._udp", "local", read);
        EXPECT_EQ(host.fingerprintPrefix, "0aff007b");
        EXPECT_EQ(host.protocolVersion, (ProtocolVersion{1, 4}));
        EXPECT_EQ(host.isInPairingMode, pairing);
    }
    // An entry the host would not write still goes out as given; an empty map publishes nothing.
    protocol::BonjourAdvertisement other{"Desk", {{"x", ""}, {"v", "2.0"}}};
    EXPECT_EQ(BonjourTXT::txtRecord(other), (BonjourTXT::TXTRecord{{"v", "2.0"}, {"x", ""}}));
    EXPECT_TRUE(BonjourTXT::txtRecord(protocol::BonjourAdvertisement{"Desk", {}}).empty());
}

TEST(BonjourTXT, ParsesVersions) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<ProtocolVersion>>> cases{
        {"1.4", ProtocolVersion{1, 4}},
        {"01.004", ProtocolVersion{1, 4}},
        {"+1.4", ProtocolVersion{1, 4}},
        {"-0.4", ProtocolVersion{0, 4}},
        {"65535.0", ProtocolVersion{65535, 0}},
        {"1", std::nullopt},
        {"1.4.0", std::nullopt},
        {"1..4", std::nullopt},
        {".4", std::nullopt},
        {"1.", std::nullopt},
        {"a.b", std::nullopt},
        {"1.4 ", std::nullopt},
        {"-1.4", std::nullopt},
        {"65536.0", std::nullopt},
        {"++1.4", std::nullopt},
        {"+.4", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [text, version] : cases) {
        EXPECT_EQ(BonjourTXT::parseVersion(text), version) << text.value_or("(none)");
    }
}

TEST(BonjourTXT, ParsesFingerprintPrefixesAndPairingMode) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> prefixes{
        {"ABCDEF01", "abcdef01"},
        {"0aff007b", "0aff007b"},
        {"abcdef0", std::nullopt},
        {"abcdef012", std::nullopt},
        {"abcdefgh", std::nullopt},
        {"abcde\xef\xbc\x91", std::nullopt}, // a full-width digit one: 8 bytes, 6 characters
        {std::nullopt, std::nullopt},
    };
    for (const auto& [text, prefix] : prefixes) {
        EXPECT_EQ(BonjourTXT::parseFingerprintPrefix(text), prefix) << text.value_or("(none)");
    }

    EXPECT_TRUE(BonjourTXT::parsePairingMode("1"));
    for (const std::optional<std::string>& text : {std::optional<std::string>{}, std::optional<std::string>{"0"},
                                                  std::optional<std::string>{"true"}, std::optional<std::string>{" 1"},
                                                  std::optional<std::string>{"yes"}}) {
        EXPECT_FALSE(BonjourTXT::parsePairingMode(text)) << text.value_or("(none)");
    }
}

TEST(BonjourTXT, DiscoveredHosts) {
    const auto host = BonjourTXT::makeDiscoveredHost("Desk", "_druvel._udp", "local.",
                                                     {{"v", "1.4"}, {"fp", "ABCDEF01"}, {"pm", "1"}, {"x", "y"}});
    EXPECT_EQ(host, (DiscoveredHost{"Desk", "Desk", "abcdef01", ProtocolVersion{1, 4}, true,
                                    protocol::HostEndpoint::bonjour("Desk", "_druvel._udp", "local.")}));

    const auto bare = BonjourTXT::makeDiscoveredHost("Desk", "_druvel._udp", "local.", {});
    EXPECT_EQ(bare.id, "Desk");
    EXPECT_EQ(bare.displayName, "Desk");
    EXPECT_EQ(bare.fingerprintPrefix, std::nullopt);
    EXPECT_EQ(bare.protocolVersion, std::nullopt);
    EXPECT_FALSE(bare.isInPairingMode);

    for (const char* pm : {"0", "yes", "true"}) {
        EXPECT_FALSE(BonjourTXT::makeDiscoveredHost("Desk", "_druvel._udp", "local.", {{"pm", pm}}).isInPairingMode);
    }

    auto other = host;
    other.isInPairingMode = false;
    EXPECT_NE(host, other);
    const auto same = host;
    EXPECT_EQ(host, same);
    EXPECT_EQ(std::hash<DiscoveredHost>{}(host), std::hash<DiscoveredHost>{}(same));
    EXPECT_EQ((std::vector{host, other}), (std::vector{host, other}));
    EXPECT_NE((std::vector{host, other}), (std::vector{other, host}));
}

} // namespace
} // namespace druvel::discovery
