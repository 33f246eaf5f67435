#include "security/Digests.h"
#include "security/IdentityStoreError.h"
#include "security/InMemoryIdentityStore.h"
#include "security/KeychainError.h"
#include "security/KeychainIdentityStore.h"
#include "security/NoiseHandshakeFactory.h"
#include "tests/support/RecordingKeychainStorage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace druvel::security {
namespace {

using Operation = RecordingKeychainStorage::Operation;

constexpr const char* service = KeychainIdentityStore::defaultService;
constexpr const char* account = KeychainIdentityStore::defaultAccount;

Bytes filled(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

Bytes publicKeyOf(const Bytes& privateKey) { return StaticKeyPair::fromPrivateKey(privateKey)->publicKey(); }

template <typename Error>
std::optional<Error> errorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

struct IdentityStoreFixture : ::testing::Test {
    std::shared_ptr<RecordingKeychainStorage> storage = std::make_shared<RecordingKeychainStorage>();
    KeychainIdentityStore store{service, account, storage};

    std::optional<Bytes> stored() { return storage->items().read(service, account); }
};

using KeychainIdentityStoreLoading = IdentityStoreFixture;

TEST_F(KeychainIdentityStoreLoading, FirstCallStoresOneNewKeyAndLaterCallsUseTheCache) {
    const DeviceIdentity first = store.identity();

    const auto calls = storage->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].operation, Operation::read);
    EXPECT_EQ(calls[1].operation, Operation::add);
    EXPECT_EQ(calls[1].service, "com.druvel.identity");
    EXPECT_EQ(calls[1].account, "static-curve25519-v1");
    ASSERT_TRUE(calls[1].bytes.has_value());
    ASSERT_EQ(calls[1].bytes->size(), 32u);
    // The item holds the private key, from which the advertised public key is derived.
    EXPECT_EQ(publicKeyOf(*calls[1].bytes), first.publicKey.rawRepresentation);
    EXPECT_EQ(first.publicKey.rawRepresentation.size(), 32u);
    EXPECT_EQ(first.fingerprint.bytes, sha256(first.publicKey.rawRepresentation));

    storage->clearCalls();
    EXPECT_EQ(store.identity(), first);
    EXPECT_EQ(store.staticKeyPair().publicKey(), first.publicKey.rawRepresentation);
    const auto factory = std::dynamic_pointer_cast<NoiseHandshakeFactory>(store.handshakeFactory());
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->staticKey().publicKey(), first.publicKey.rawRepresentation);
    EXPECT_TRUE(storage->calls().empty());
}

TEST_F(KeychainIdentityStoreLoading, StoredKeyIsTheIdentityAcrossStores) {
    const Bytes privateKey = filled(32, 0x42);
    storage->items().add(service, account, privateKey);

    EXPECT_EQ(store.identity().publicKey.rawRepresentation, publicKeyOf(privateKey));
    EXPECT_EQ(storage->count(Operation::add), 0u);

    // A second store on the same item (the next start of the host) has the same identity.
    KeychainIdentityStore restarted(service, account, storage);
    EXPECT_EQ(restarted.identity(), store.identity());
}

TEST_F(KeychainIdentityStoreLoading, StoredItemOfTheWrongLengthFailsEveryCallAndIsKept) {
    for (const std::size_t length : {0u, 31u, 33u, 64u}) {
        SCOPED_TRACE(length);
        storage->items().upsert(service, account, filled(length, 0x07));
        storage->clearCalls();
        KeychainIdentityStore fresh(service, account, storage);

        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(errorOf<IdentityStoreError>([&] { fresh.identity(); }), IdentityStoreError::corruptStoredKey());
            EXPECT_EQ(errorOf<IdentityStoreError>([&] { fresh.handshakeFactory(); }),
                      IdentityStoreError::corruptStoredKey());
        }
        // Nothing is cached, nothing is overwritten or deleted.
        EXPECT_EQ(storage->count(Operation::read), 4u);
        EXPECT_EQ(storage->calls().size(), 4u);
        EXPECT_EQ(stored(), filled(length, 0x07));
    }
}

TEST_F(KeychainIdentityStoreLoading, WhenAnotherWriterAddsFirstItsKeyWins) {
    const Bytes theirs = filled(32, 0x5a);
    storage->beforeNext(Operation::add, [&](KeychainItemStorage& items) { items.add(service, account, theirs); });

    EXPECT_EQ(store.identity().publicKey.rawRepresentation, publicKeyOf(theirs));
    EXPECT_EQ(stored(), theirs);
    EXPECT_EQ(storage->count(Operation::read), 2u);

    storage->clearCalls();
    store.identity();
    EXPECT_TRUE(storage->calls().empty());
}

TEST(KeychainIdentityStoreDuplicateAdd, FailuresOfTheSecondReadAreReportedAndNothingIsCached) {
    struct Row {
        const char* name;
        std::function<void(RecordingKeychainStorage&)> arrange;
        std::function<void(KeychainIdentityStore&)> expectFailure;
    };
    const Row rows[] = {
        {"item still absent on the second read",
         [](RecordingKeychainStorage& s) { s.failNext(Operation::add, KeychainError::duplicateItem()); },
         [](KeychainIdentityStore& st) {
             EXPECT_EQ(errorOf<KeychainError>([&] { st.identity(); }), KeychainError::unexpectedStatus(-25300));
         }},
        {"second read fails",
         [](RecordingKeychainStorage& s) {
             s.failNext(Operation::add, KeychainError::duplicateItem());
             s.beforeNext(Operation::add, [&s](KeychainItemStorage&) {
                 s.failNext(Operation::read, KeychainError::unexpectedStatus(-25291));
             });
         },
         [](KeychainIdentityStore& st) {
             EXPECT_EQ(errorOf<KeychainError>([&] { st.identity(); }), KeychainError::unexpectedStatus(-25291));
         }},
        {"second read finds a corrupt item",
         [](RecordingKeychainStorage& s) {
             s.beforeNext(Operation::add, [](KeychainItemStorage& items) { items.add(service, account, Bytes(5, 1)); });
         },
         [](KeychainIdentityStore& st) {
             EXPECT_EQ(errorOf<IdentityStoreError>([&] { st.identity(); }), IdentityStoreError::corruptStoredKey());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto storage = std::make_shared<RecordingKeychainStorage>();
        KeychainIdentityStore store(service, account, storage);
        row.arrange(*storage);
        row.expectFailure(store);
        EXPECT_EQ(storage->count(Operation::read), 2u);

        // Nothing was cached: the next call goes to the keychain again.
        storage->clearCalls();
        try {
            store.identity();
        } catch (const std::exception&) {
        }
        EXPECT_GE(storage->count(Operation::read), 1u);
    }
}

TEST(KeychainIdentityStoreRetry, FailedLoadCachesNothingAndTheNextCallRetries) {
    struct Row {
        const char* name;
        Operation failing;
        KeychainError error;
    };
    const Row rows[] = {
        {"read fails", Operation::read, KeychainError::unexpectedStatus(-25291)},
        {"add fails", Operation::add, KeychainError::unexpectedStatus(-25308)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto local = std::make_shared<RecordingKeychainStorage>();
        KeychainIdentityStore fresh(service, account, local);
        local->failNext(row.failing, row.error);

        EXPECT_EQ(errorOf<KeychainError>([&] { fresh.identity(); }), row.error);
        EXPECT_FALSE(local->items().read(service, account).has_value());

        // The storage has recovered: the next call loads or creates the key as usual.
        const DeviceIdentity identity = fresh.identity();
        ASSERT_TRUE(local->items().read(service, account).has_value());
        EXPECT_EQ(publicKeyOf(*local->items().read(service, account)), identity.publicKey.rawRepresentation);
    }
}

TEST_F(KeychainIdentityStoreLoading, ConcurrentFirstCallsCreateOneKey) {
    std::vector<DeviceIdentity> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] { seen[i] = store.identity(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(storage->count(Operation::add), 1u);
    EXPECT_EQ(storage->count(Operation::read), 1u);
    for (const DeviceIdentity& identity : seen) {
        EXPECT_EQ(identity, seen.front());
    }
}

using KeychainIdentityStoreReset = IdentityStoreFixture;

TEST_F(KeychainIdentityStoreReset, DeletesTheItemAndTheNextCallCreatesANewIdentity) {
    const DeviceIdentity before = store.identity();
    storage->clearCalls();

    store.resetIdentity();
    ASSERT_EQ(storage->calls().size(), 1u);
    EXPECT_EQ(storage->calls()[0].operation, Operation::deleteItem);
    EXPECT_FALSE(stored().has_value());

    const DeviceIdentity after = store.identity();
    EXPECT_NE(after.publicKey, before.publicKey);
    ASSERT_TRUE(stored().has_value());
    EXPECT_EQ(publicKeyOf(*stored()), after.publicKey.rawRepresentation);
}

TEST_F(KeychainIdentityStoreReset, FailedDeleteKeepsServingTheCachedKey) {
    const DeviceIdentity before = store.identity();
    const Bytes item = *stored();
    storage->failNext(Operation::deleteItem, KeychainError::unexpectedStatus(-25291));

    EXPECT_EQ(errorOf<KeychainError>([&] { store.resetIdentity(); }), KeychainError::unexpectedStatus(-25291));
    storage->clearCalls();
    EXPECT_EQ(store.identity(), before);
    EXPECT_TRUE(storage->calls().empty());
    EXPECT_EQ(stored(), item);
}

TEST_F(KeychainIdentityStoreReset, ResetRemovesACorruptItemSoTheStoreRecovers) {
    storage->items().add(service, account, Bytes(3, 9));
    EXPECT_TRUE(errorOf<IdentityStoreError>([&] { store.identity(); }).has_value());

    store.resetIdentity();
    EXPECT_EQ(store.identity().publicKey.rawRepresentation.size(), 32u);
}

TEST(InMemoryIdentityStore, GeneratedOrGivenKeyPair) {
    InMemoryIdentityStore a;
    InMemoryIdentityStore b;
    EXPECT_NE(a.identity().publicKey, b.identity().publicKey);

    const auto pair = *StaticKeyPair::fromPrivateKey(Bytes(32, 0x11));
    InMemoryIdentityStore given(pair);
    EXPECT_EQ(given.keyPair(), pair);
    EXPECT_EQ(given.identity().publicKey.rawRepresentation, pair.publicKey());
    EXPECT_EQ(given.identity().fingerprint.bytes, sha256(pair.publicKey()));
    const auto factory = std::dynamic_pointer_cast<NoiseHandshakeFactory>(given.handshakeFactory());
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->staticKey(), pair);
}

TEST(IdentityStoreText, NoTextFormShowsThePrivateKey) {
    const Bytes privateKey(32, 0x3c);
    const std::string privateHex = hexString(privateKey);
    const auto pair = *StaticKeyPair::fromPrivateKey(privateKey);

    InMemoryIdentityStore memory(pair);
    EXPECT_EQ(memory.description(), "InMemoryIdentityStore(public: " + hexString(pair.publicKey()) + ")");
    std::ostringstream memoryText;
    memoryText << memory;
    EXPECT_EQ(memoryText.str(), memory.description());

    auto storage = std::make_shared<RecordingKeychainStorage>();
    storage->items().add(service, account, privateKey);
    KeychainIdentityStore keychain(service, account, storage);
    keychain.identity();
    EXPECT_EQ(keychain.description(), "KeychainIdentityStore(service: com.druvel.identity)");
    std::ostringstream keychainText;
    keychainText << keychain;
    EXPECT_EQ(keychainText.str(), keychain.description());

    for (const std::string& text : {memory.description(), keychain.description()}) {
        EXPECT_EQ(text.find(privateHex), std::string::npos);
    }
    EXPECT_EQ(IdentityStoreError::corruptStoredKey().description(), "corruptStoredKey");
    EXPECT_STREQ(IdentityStoreError::corruptStoredKey().what(), "corruptStoredKey");
    EXPECT_EQ(IdentityStoreError::corruptStoredKey(), IdentityStoreError(IdentityStoreError::Case::corruptStoredKey));
    EXPECT_EQ(std::hash<IdentityStoreError>{}(IdentityStoreError::corruptStoredKey()),
              std::hash<IdentityStoreError>{}(IdentityStoreError(IdentityStoreError::Case::corruptStoredKey)));
}

} // namespace
} // namespace druvel::security
