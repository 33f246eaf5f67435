#include "discovery/InMemoryAnnouncedHostAddressStore.h"
#include "discovery/KnownHostAddressMerge.h"
#include "discovery/UserDefaultsAnnouncedHostAddressStore.h"

#include "platform/InMemoryPreferencesStore.h"
#include "platform/JsonWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace druvel::discovery {
namespace {

using protocol::HostAddress;
using protocol::HostAddressKind;
using protocol::HostEndpoint;
namespace Merge = KnownHostAddressMerge;

HostEndpoint hp(std::string host, std::uint16_t port = 57890) { return HostEndpoint::hostPort(std::move(host), port); }
HostAddress lan(std::string host, std::uint16_t port = 57890) { return {std::move(host), port, HostAddressKind::lan}; }
HostAddress tailscale(std::string host, std::uint16_t port = 57890) {
    return {std::move(host), port, HostAddressKind::tailscale};
}
const HostEndpoint mac = HostEndpoint::bonjour("Mac", "_druvel._udp", "local.");

// Distinct valid addresses 10.1.0.1, 10.1.0.2, ... (count of them).
std::vector<HostAddress> numberedAddresses(int count) {
    std::vector<HostAddress> addresses;
    for (int i = 1; i <= count; ++i) {
        addresses.push_back(lan("10.1.0." + std::to_string(i)));
    }
    return addresses;
}

std::vector<HostEndpoint> endpointsOf(const std::vector<HostAddress>& addresses) {
    std::vector<HostEndpoint> endpoints;
    for (const auto& a : addresses) {
        endpoints.push_back(hp(a.host, a.port));
    }
    return endpoints;
}

TEST(KnownHostAddressMerge, CleansAnnouncedAddresses) {
    struct Case {
        const char* what;
        std::vector<HostAddress> announced;
        std::vector<HostAddress> expected;
    };
    const std::vector<Case> cases{
        {"repeats of a host and port go", {lan("192.168.1.5"), lan("192.168.1.5"), lan("192.168.1.5", 443)},
         {lan("192.168.1.5"), lan("192.168.1.5", 443)}},
        {"literals and names are made canonical",
         {{"[FE80::1%en0]", 57890, HostAddressKind::other}, {" MyMac.Local. ", 57890, HostAddressKind::magicDNS}},
         {{"fe80::1", 57890, HostAddressKind::other}, {"mymac.local", 57890, HostAddressKind::magicDNS}}},
        {"unusable hosts and port 0 go",
         {lan("my mac"), lan("a/b"), lan(std::string(254, 'a')), lan("10.0.0.9", 0), lan("line\nbreak"),
          lan("tab\u2028sep"), lan("..."), lan(std::string(253, 'a'))},
         {lan(std::string(253, 'a'))}},
        {"the same host after cleaning is a repeat", {lan("MyMac.local"), lan("mymac.local.")}, {lan("mymac.local")}},
        {"at most 16", numberedAddresses(20), numberedAddresses(16)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Merge::sanitizedAnnouncedAddresses(c.announced), c.expected) << c.what;
    }
}

TEST(KnownHostAddressMerge, IdentityKeysFollowTheCaseRules) {
    const std::string us = "\x1F";
    EXPECT_EQ(Merge::identityKey(hp(" MyMac.Local. ")), "mymac.local" + us + "57890");
    EXPECT_EQ(Merge::identityKey(hp("[FE80::0:1%en0]", 7)), "fe80::1" + us + "7");
    EXPECT_EQ(Merge::identityKey(hp("my mac", 7)), "my mac" + us + "7"); // unusable: normalised only
    EXPECT_EQ(Merge::identityKey(HostEndpoint::bonjour("Mac", "_Druvel._UDP", "Local..")),
              "bonjour" + us + "Mac" + us + "_druvel._udp" + us + "local");

    struct Pair {
        HostEndpoint a, b;
        bool duplicates;
    };
    const std::vector<Pair> pairs{
        {HostEndpoint::bonjour("Mac", "_druvel._udp", "local."), HostEndpoint::bonjour("Mac", "_DRUVEL._UDP", "LOCAL"),
         true},
        {HostEndpoint::bonjour("Mac", "_druvel._udp", "local."), HostEndpoint::bonjour("mac", "_druvel._udp", "local."),
         false},
        {hp("MyMac.local."), hp("mymac.local"), true},
        {hp("10.0.0.2"), hp("10.0.0.2", 57891), false},
        {hp("10.0.0.2"), HostEndpoint::bonjour("10.0.0.2", "57890", ""), false},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(Merge::identityKey(p.a) == Merge::identityKey(p.b), p.duplicates)
            << platform::encodeJsonText(p.a) << " " << platform::encodeJsonText(p.b);
    }
}

TEST(KnownHostAddressMerge, MergesAnnouncementsIntoKnownEndpoints) {
    std::vector<HostEndpoint> thirtyKnown;
    for (int i = 1; i <= 30; ++i) {
        thirtyKnown.push_back(hp("10.2.0." + std::to_string(i)));
    }
    std::vector<HostEndpoint> twentyKnown(thirtyKnown.begin(), thirtyKnown.begin() + 20);
    std::vector<HostEndpoint> twentyFourKnown(thirtyKnown.begin(), thirtyKnown.begin() + 24);
    const auto sixteen = numberedAddresses(16);
    std::vector<HostEndpoint> twentyPlusFour = twentyKnown;
    for (int i = 0; i < 4; ++i) {
        twentyPlusFour.push_back(hp(sixteen[static_cast<std::size_t>(i)].host));
    }

    struct Case {
        const char* what;
        std::vector<HostEndpoint> known;
        std::vector<HostAddress> announced;
        std::vector<HostAddress> previous;
        std::vector<HostEndpoint> endpoints;
        std::vector<HostAddress> remembered;
    };
    const std::vector<Case> cases{
        {"first merge: known endpoints are independent",
         {mac, hp("10.0.0.2")}, {lan("10.0.0.2"), tailscale("100.64.1.2")}, {},
         {mac, hp("10.0.0.2"), hp("100.64.1.2")}, {tailscale("100.64.1.2")}},
        {"next merge: what is no longer announced goes",
         {mac, hp("10.0.0.2"), hp("100.64.1.2")}, {lan("10.0.0.3")}, {tailscale("100.64.1.2")},
         {mac, hp("10.0.0.2"), hp("10.0.0.3")}, {lan("10.0.0.3")}},
        {"still announced: stays and is remembered again",
         {mac, hp("100.64.1.2")}, {tailscale("100.64.1.2")}, {tailscale("100.64.1.2")},
         {mac, hp("100.64.1.2")}, {tailscale("100.64.1.2")}},
        {"known and announced name: one endpoint in the known form",
         {hp("MyMac.local.")}, {lan("mymac.local")}, {}, {hp("MyMac.local.")}, {}},
        {"later duplicates in the known list go", {hp("10.0.0.2"), mac, hp("10.0.0.2"), HostEndpoint::bonjour("Mac", "_DRUVEL._udp", "local")},
         {}, {}, {hp("10.0.0.2"), mac}, {}},
        {"an unreadable remembered list: everything known is independent",
         {hp("10.0.0.2")}, {}, {}, {hp("10.0.0.2")}, {}},
        {"30 known: the first 24, nothing remembered", thirtyKnown, numberedAddresses(3), {}, twentyFourKnown, {}},
        {"24 endpoints stay 24", twentyKnown, numberedAddresses(4), {}, twentyPlusFour, numberedAddresses(4)},
        {"announced endpoints cut by the limit are not remembered", twentyKnown, sixteen, {}, twentyPlusFour,
         numberedAddresses(4)},
        {"only 16 announced addresses count", {}, numberedAddresses(20), {}, endpointsOf(sixteen), sixteen},
    };
    for (const auto& c : cases) {
        const auto result = Merge::merge(c.known, c.announced, c.previous);
        EXPECT_EQ(result.endpoints, c.endpoints) << c.what;
        EXPECT_EQ(result.announcedAddresses, c.remembered) << c.what;

        // The endpoint form gives the same endpoints and remembers the same ones.
        const auto endpoints = Merge::mergeEndpoints(c.known, c.announced, endpointsOf(c.previous));
        EXPECT_EQ(endpoints.endpoints, c.endpoints) << c.what;
        EXPECT_EQ(endpoints.announcedEndpoints, endpointsOf(c.remembered)) << c.what;
    }
}

TEST(KnownHostAddressMerge, RememberedAddressesDriveTheNextMergeThroughTheStore) {
    auto defaults = std::make_shared<platform::InMemoryPreferencesStore>();
    UserDefaultsAnnouncedHostAddressStore store(defaults);
    const protocol::DeviceFingerprint fingerprint{Bytes(32, 0x42)};

    auto first = Merge::merge({mac, hp("10.0.0.2")}, {lan("10.0.0.2"), tailscale("100.64.1.2")},
                              store.addresses(fingerprint));
    store.save(first.announcedAddresses, fingerprint);
    auto second = Merge::merge(first.endpoints, {lan("10.0.0.3")}, store.addresses(fingerprint));
    EXPECT_EQ(second.endpoints, (std::vector<HostEndpoint>{mac, hp("10.0.0.2"), hp("10.0.0.3")}));
    store.save(second.announcedAddresses, fingerprint);
    EXPECT_EQ(store.addresses(fingerprint), std::vector<HostAddress>{lan("10.0.0.3")});
}

TEST(AnnouncedHostAddressStore, StoresOneJSONTextPerFingerprint) {
    auto defaults = std::make_shared<platform::InMemoryPreferencesStore>();
    UserDefaultsAnnouncedHostAddressStore store(defaults);
    protocol::DeviceFingerprint fingerprint{Bytes(32, 0x11)};
    fingerprint.bytes[0] = 0x00;
    fingerprint.bytes[1] = 0xAB;
    const std::string key = "com.druvel.announcedAddresses.v1.00ab" + std::string(60, '1');
    EXPECT_EQ(UserDefaultsAnnouncedHostAddressStore::storageKey(fingerprint), key);

    // Stored as passed, no cleaning: the exact text, "/" escaped.
    const std::vector<HostAddress> list{{"MyMac.local./x", 0, HostAddressKind::magicDNS}, tailscale("100.64.1.2", 1)};
    store.save(list, fingerprint);
    EXPECT_EQ(defaults->value(key),
              nlohmann::json(R"([{"host":"MyMac.local.\/x","port":0,"kind":2},{"host":"100.64.1.2","port":1,"kind":1}])"));
    EXPECT_EQ(store.addresses(fingerprint), list);
    EXPECT_TRUE(store.addresses(protocol::DeviceFingerprint{Bytes(32, 0x22)}).empty());

    store.save({}, fingerprint);
    EXPECT_FALSE(defaults->value(key).has_value());
    EXPECT_TRUE(store.addresses(fingerprint).empty());

    store.save(list, fingerprint);
    store.remove(fingerprint);
    EXPECT_FALSE(defaults->value(key).has_value());

    for (const nlohmann::json& unreadable :
         {nlohmann::json(7), nlohmann::json("[{\"host\":\"a\",\"port\":1,\"kind\":9}]"), nlohmann::json("x"),
          nlohmann::json::parse(R"([{"host":"a","port":1,"kind":0}])")}) {
        defaults->setValue(key, unreadable);
        EXPECT_TRUE(store.addresses(fingerprint).empty()) << unreadable.dump();
    }

    // A list that cannot be encoded leaves the previous value.
    store.save(list, fingerprint);
    store.save({lan("\xFF")}, fingerprint);
    EXPECT_EQ(store.addresses(fingerprint), list);
}

TEST(AnnouncedHostAddressStore, InMemoryStoreKeepsListsPerFingerprint) {
    const protocol::DeviceFingerprint a{Bytes(32, 1)};
    const protocol::DeviceFingerprint b{Bytes(32, 2)};
    InMemoryAnnouncedHostAddressStore store({{a, {lan("10.0.0.2")}}});
    EXPECT_EQ(store.addresses(a), std::vector<HostAddress>{lan("10.0.0.2")});
    EXPECT_TRUE(store.addresses(b).empty());
    store.save({lan("10.0.0.3")}, b);
    store.save({}, a);
    EXPECT_TRUE(store.addresses(a).empty());
    EXPECT_EQ(store.addresses(b), std::vector<HostAddress>{lan("10.0.0.3")});
    store.remove(b);
    EXPECT_TRUE(store.addresses(b).empty());
}

} // namespace
} // namespace druvel::discovery
