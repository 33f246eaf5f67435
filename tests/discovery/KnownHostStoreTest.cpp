#include "discovery/InMemoryKnownHostStore.h"
#include "discovery/UserDefaultsKnownHostStore.h"

#include "platform/InMemoryPreferencesStore.h"
#include "platform/JsonEncodingError.h"
#include "platform/JsonWriter.h"
#include "security/Digests.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace druvel::discovery {
namespace {

constexpr std::string_view key = UserDefaultsKnownHostStore::defaultKey;

// A valid host: a 32-byte key made of `seed` and its digest as fingerprint.
KnownHost host(std::string name, std::uint8_t seed, std::optional<double> lastConnected = std::nullopt) {
    KnownHost result;
    result.hostKey.rawRepresentation = Bytes(32, seed);
    result.fingerprint.bytes = security::sha256(result.hostKey.rawRepresentation);
    result.name = std::move(name);
    result.endpoints = {protocol::HostEndpoint::hostPort("10.0.0." + std::to_string(seed), 57890)};
    if (lastConnected) {
        result.lastConnected = platform::Date{*lastConnected};
    }
    return result;
}

KnownHost renamed(KnownHost base, std::string name, std::optional<double> lastConnected) {
    base.name = std::move(name);
    base.lastConnected.reset();
    if (lastConnected) {
        base.lastConnected = platform::Date{*lastConnected};
    }
    return base;
}

std::vector<std::string> names(const std::vector<KnownHost>& hosts) {
    std::vector<std::string> result;
    for (const auto& h : hosts) {
        result.push_back(h.name);
    }
    return result;
}

struct StoreUnderTest {
    const char* name;
    std::function<std::unique_ptr<KnownHostStore>()> make;
};

const std::vector<StoreUnderTest>& bothStores() {
    static const std::vector<StoreUnderTest> stores{
        {"stored", [] {
             return std::make_unique<UserDefaultsKnownHostStore>(std::make_shared<platform::InMemoryPreferencesStore>());
         }},
        {"in memory", [] { return std::make_unique<InMemoryKnownHostStore>(); }},
    };
    return stores;
}

TEST(KnownHostStore, KeepsValidHostsByFingerprintInRecencyOrder) {
    const double t1 = 700'000'000;
    const double t2 = 700'000'100;
    using Error = std::optional<KnownHostStoreError::Case>;
    struct Case {
        const char* what;
        std::vector<KnownHost> upserted;
        std::function<void(KnownHostStore&)> then;
        std::vector<std::string> expected;
        Error error = std::nullopt;
    };
    KnownHost longKey = host("Long", 9);
    longKey.hostKey.rawRepresentation.push_back(9);
    longKey.fingerprint.bytes = security::sha256(longKey.hostKey.rawRepresentation);
    KnownHost shortKey = host("Short", 9);
    shortKey.hostKey.rawRepresentation.pop_back();
    KnownHost zeroFingerprint = host("Zero", 9);
    zeroFingerprint.fingerprint.bytes = Bytes(32, 0);

    const std::vector<Case> cases{
        {"empty", {}, {}, {}},
        {"dated first, later first", {host("A", 1), host("B", 2, t1), host("C", 3, t2)}, {}, {"C", "B", "A"}},
        {"equal dates and no dates keep stored order",
         {host("P", 1), host("X", 2, t1), host("Q", 3), host("Y", 4, t1)}, {}, {"X", "Y", "P", "Q"}},
        {"upsert replaces in place",
         {host("A", 1), host("B", 2), host("C", 3)},
         [](KnownHostStore& s) { s.upsert(renamed(host("A", 1), "A2", std::nullopt)); }, {"A2", "B", "C"}},
        {"replaced host moves by its new date",
         {host("A", 1, t1), host("B", 2, t2)},
         [&](KnownHostStore& s) { s.upsert(renamed(host("A", 1), "A2", t2 + 1)); }, {"A2", "B"}},
        {"33-byte key refused even with its own digest", {host("A", 1)},
         [&](KnownHostStore& s) { s.upsert(longKey); }, {"A"}, KnownHostStoreError::Case::invalidHostKey},
        {"31-byte key refused", {host("A", 1)}, [&](KnownHostStore& s) { s.upsert(shortKey); }, {"A"},
         KnownHostStoreError::Case::invalidHostKey},
        {"fingerprint that is not the key's digest refused", {host("A", 1)},
         [&](KnownHostStore& s) { s.upsert(zeroFingerprint); }, {"A"}, KnownHostStoreError::Case::fingerprintMismatch},
        {"remove", {host("A", 1), host("B", 2)}, [](KnownHostStore& s) { s.remove(host("A", 1).fingerprint); }, {"B"}},
        {"remove of an unknown fingerprint", {host("A", 1), host("B", 2)},
         [](KnownHostStore& s) { s.remove(host("Z", 26).fingerprint); }, {"A", "B"}},
    };
    for (const auto& store : bothStores()) {
        for (const auto& c : cases) {
            auto subject = store.make();
            for (const auto& h : c.upserted) {
                subject->upsert(h);
            }
            Error thrown;
            try {
                if (c.then) {
                    c.then(*subject);
                }
            } catch (const KnownHostStoreError& error) {
                thrown = error.errorCase();
            }
            EXPECT_EQ(thrown, c.error) << store.name << ": " << c.what;
            EXPECT_EQ(names(subject->allHosts()), c.expected) << store.name << ": " << c.what;
        }
    }
}

TEST(KnownHostStore, InMemoryStoreTakesItsInitialListAsGiven) {
    KnownHost invalid = host("Invalid", 5);
    invalid.fingerprint.bytes = Bytes(32, 0);
    KnownHost twin = renamed(host("A", 1), "A twin", std::nullopt);
    InMemoryKnownHostStore store({host("A", 1), invalid, twin, host("B", 2, 1)});
    EXPECT_EQ(names(store.allHosts()), (std::vector<std::string>{"B", "A", "Invalid", "A twin"}));
    store.remove(host("A", 1).fingerprint); // every host with that fingerprint goes
    EXPECT_EQ(names(store.allHosts()), (std::vector<std::string>{"B", "Invalid"}));
}

struct StoredKnownHosts : ::testing::Test {
    std::shared_ptr<platform::InMemoryPreferencesStore> defaults = std::make_shared<platform::InMemoryPreferencesStore>();
    UserDefaultsKnownHostStore store{defaults};

    std::optional<nlohmann::json> stored() const { return defaults->value(key); }
};

TEST_F(StoredKnownHosts, WritesTheListAsJSONTextInStoredOrder) {
    store.upsert(host("A", 1));
    store.upsert(host("B", 2, 10));
    store.upsert(renamed(host("A", 1), "A2", std::nullopt));
    const std::vector<KnownHost> inStoredOrder{renamed(host("A", 1), "A2", std::nullopt), host("B", 2, 10)};
    EXPECT_EQ(stored(), nlohmann::json(platform::encodeJsonText(inStoredOrder)));
    EXPECT_EQ(names(store.allHosts()), (std::vector<std::string>{"B", "A2"}));

    // A second store object on the same key reads the same list.
    EXPECT_EQ(UserDefaultsKnownHostStore(defaults).allHosts(), store.allHosts());
    EXPECT_TRUE(UserDefaultsKnownHostStore(defaults, "other.key").allHosts().empty());

    store.remove(host("B", 2).fingerprint);
    store.remove(host("A", 1).fingerprint);
    EXPECT_EQ(stored(), nlohmann::json("[]"));
}

TEST_F(StoredKnownHosts, UnreadableValuesReadAsEmptyAndAreReplacedByTheNextWrite) {
    const std::string oneHost = platform::encodeJsonText(std::vector<KnownHost>{host("A", 1)});
    nlohmann::json withoutEndpoints = platform::parseJson(
        platform::encodeJsonText(std::vector<KnownHost>{host("A", 1), host("B", 2)}));
    withoutEndpoints[1].erase("endpoints");
    const std::vector<std::pair<const char*, nlohmann::json>> unreadable{
        {"the list as a JSON value instead of its text", platform::parseJson(oneHost)},
        {"a number", 42},
        {"text that is not JSON", "not json"},
        {"JSON that is not an array", R"({"hosts":[]})"},
        {"one element without endpoints", withoutEndpoints.dump()},
    };
    for (const auto& [what, value] : unreadable) {
        defaults->setValue(key, value);
        EXPECT_TRUE(store.allHosts().empty()) << what;
        store.upsert(host("C", 3));
        EXPECT_EQ(names(store.allHosts()), (std::vector<std::string>{"C"})) << what;

        defaults->setValue(key, value);
        store.remove(host("Z", 26).fingerprint);
        EXPECT_EQ(stored(), nlohmann::json("[]")) << what;
    }
}

TEST_F(StoredKnownHosts, StoredHostsThatFailValidationAreLeftOutAndDropOutOnTheNextWrite) {
    KnownHost invalid = host("Invalid", 5);
    invalid.fingerprint.bytes = Bytes(32, 0);
    defaults->setValue(key, platform::encodeJsonText(std::vector<KnownHost>{host("A", 1), invalid}));
    EXPECT_EQ(names(store.allHosts()), (std::vector<std::string>{"A"}));

    store.remove(host("Z", 26).fingerprint); // removes nothing, still writes
    EXPECT_EQ(stored(), nlohmann::json(platform::encodeJsonText(std::vector<KnownHost>{host("A", 1)})));
}

TEST_F(StoredKnownHosts, AnEncodingErrorReachesTheCallerAndLeavesTheStoredValue) {
    store.upsert(host("A", 1));
    const auto before = stored();
    KnownHost badName = host("B", 2);
    badName.name = "\xFF\xFE";
    EXPECT_THROW(store.upsert(badName), platform::JsonEncodingError);
    EXPECT_EQ(stored(), before);
}

TEST(KnownHostStore, ConcurrentUpsertsLoseNothing) {
    constexpr int threadCount = 6;
    constexpr int hostsPerThread = 10;
    for (const auto& store : bothStores()) {
        auto subject = store.make();
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < hostsPerThread; ++i) {
                    KnownHost h;
                    h.hostKey.rawRepresentation = Bytes(32, static_cast<std::uint8_t>(t));
                    h.hostKey.rawRepresentation[0] = static_cast<std::uint8_t>(i);
                    h.fingerprint.bytes = security::sha256(h.hostKey.rawRepresentation);
                    h.name = std::to_string(t) + "." + std::to_string(i);
                    subject->upsert(h);
                    (void)subject->allHosts();
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(subject->allHosts().size(), std::size_t{threadCount * hostsPerThread}) << store.name;
    }
}

} // namespace
} // namespace druvel::discovery
