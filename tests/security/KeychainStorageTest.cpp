#include "security/InMemoryKeychainStorage.h"
#include "security/KeychainError.h"
#include "security/SecItemKeychainStorage.h"
#include "tests/support/FakeSecItemApi.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace druvel::security {
namespace {

using Mode = SecItemKeychainStorage::Mode;
using Operation = FakeSecItemApi::Operation;

constexpr const char* service = "com.druvel.identity";
constexpr const char* account = "static-curve25519-v1";
const Bytes secret{0xde, 0xad, 0xbe, 0xef};

SecItemQuery probeQuery() {
    SecItemQuery query;
    query.service = "com.druvel.keychain-probe";
    query.account = "probe";
    query.useDataProtectionKeychain = true;
    return query;
}

SecItemQuery baseQuery(bool dataProtection, std::optional<std::string> accessGroup) {
    SecItemQuery query;
    query.service = service;
    query.account = account;
    query.synchronizable = false;
    if (dataProtection) {
        query.useDataProtectionKeychain = true;
        query.accessGroup = std::move(accessGroup);
    }
    return query;
}

SecItemQuery readQuery(bool dataProtection, std::optional<std::string> accessGroup) {
    SecItemQuery query = baseQuery(dataProtection, std::move(accessGroup));
    query.returnData = true;
    query.matchLimit = SecItemMatchLimit::one;
    return query;
}

SecItemQuery addQuery(bool dataProtection, const Bytes& bytes) {
    SecItemQuery query = baseQuery(dataProtection, std::nullopt);
    query.valueData = bytes;
    query.accessible = SecItemAccessible::afterFirstUnlockThisDeviceOnly;
    return query;
}

KeychainError errorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const KeychainError& error) {
        return error;
    }
    ADD_FAILURE() << "expected a KeychainError";
    return KeychainError::unexpectedStatus(0);
}

struct Fixture : ::testing::Test {
    std::shared_ptr<FakeSecItemApi> api = std::make_shared<FakeSecItemApi>();
};

using SecItemKeychainStorageModes = Fixture;

TEST_F(SecItemKeychainStorageModes, ProbeOnceAndApplyTheResolvedModeToEveryLaterQuery) {
    struct Row {
        const char* name;
        std::int32_t probeStatus;
        Mode resolved;
    };
    const Row rows[] = {
        {"missing entitlement", secItemStatus::missingEntitlement, Mode::legacyFileBased},
        {"probe item deleted", secItemStatus::success, Mode::dataProtection},
        {"probe item not found", secItemStatus::itemNotFound, Mode::dataProtection},
        {"any other status", -25291, Mode::dataProtection},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto rowApi = std::make_shared<FakeSecItemApi>();
        rowApi->script(Operation::deleteItem, row.probeStatus);
        SecItemKeychainStorage storage(rowApi, Mode::automatic, "group.dev.druvel");
        EXPECT_EQ(storage.currentMode(), Mode::automatic);

        EXPECT_EQ(storage.read(service, account), std::nullopt);
        storage.deleteItem(service, account);

        EXPECT_EQ(storage.currentMode(), row.resolved);
        const bool dataProtection = row.resolved == Mode::dataProtection;
        const std::vector<FakeSecItemApi::Call> expected{
            {Operation::deleteItem, probeQuery(), std::nullopt},
            {Operation::copyMatching, readQuery(dataProtection, "group.dev.druvel"), std::nullopt},
            {Operation::deleteItem, baseQuery(dataProtection, "group.dev.druvel"), std::nullopt},
        };
        EXPECT_EQ(rowApi->calls(), expected);
    }
}

TEST_F(SecItemKeychainStorageModes, ConfiguredModesNeverProbe) {
    SecItemKeychainStorage dataProtection(api, Mode::dataProtection);
    SecItemKeychainStorage legacy(api, Mode::legacyFileBased, "group.ignored");
    dataProtection.read(service, account);
    legacy.read(service, account);
    EXPECT_EQ(dataProtection.currentMode(), Mode::dataProtection);
    EXPECT_EQ(legacy.currentMode(), Mode::legacyFileBased);
    const std::vector<FakeSecItemApi::Call> expected{
        // No access group configured: none is sent.
        {Operation::copyMatching, readQuery(true, std::nullopt), std::nullopt},
        // Legacy mode sends neither the data-protection flag nor the access group.
        {Operation::copyMatching, readQuery(false, std::nullopt), std::nullopt},
    };
    EXPECT_EQ(api->calls(), expected);
}

TEST_F(SecItemKeychainStorageModes, ConcurrentFirstOperationsShareOneProbe) {
    SecItemKeychainStorage storage(api, Mode::automatic);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&storage] { storage.read(service, account); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Eight reads and one probe delete.
    EXPECT_EQ(api->count(Operation::deleteItem), 1u);
    EXPECT_EQ(api->count(Operation::copyMatching), 8u);
}

using SecItemKeychainStorageStatuses = Fixture;

TEST_F(SecItemKeychainStorageStatuses, ReadMapsStatuses) {
    struct Row {
        const char* name;
        std::int32_t status;
        std::optional<Bytes> data;
        std::optional<Bytes> expected;
        std::optional<std::int32_t> error;
    };
    const Row rows[] = {
        {"found", secItemStatus::success, secret, secret, std::nullopt},
        {"found but not a byte string", secItemStatus::success, std::nullopt, std::nullopt, std::nullopt},
        {"not found", secItemStatus::itemNotFound, std::nullopt, std::nullopt, std::nullopt},
        {"interaction not allowed", -25308, std::nullopt, std::nullopt, -25308},
        {"missing entitlement outside the probe", secItemStatus::missingEntitlement, std::nullopt, std::nullopt,
         secItemStatus::missingEntitlement},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto rowApi = std::make_shared<FakeSecItemApi>();
        rowApi->script(Operation::copyMatching, row.status, row.data);
        SecItemKeychainStorage storage(rowApi, Mode::dataProtection);
        if (row.error) {
            EXPECT_EQ(errorOf([&] { storage.read(service, account); }), KeychainError::unexpectedStatus(*row.error));
        } else {
            EXPECT_EQ(storage.read(service, account), row.expected);
        }
    }
}

TEST_F(SecItemKeychainStorageStatuses, AddSendsTheItemAsAPasswordForThisDeviceOnly) {
    SecItemKeychainStorage storage(api, Mode::legacyFileBased);
    storage.add(service, account, secret);
    ASSERT_EQ(api->calls().size(), 1u);
    EXPECT_EQ(api->calls()[0], (FakeSecItemApi::Call{Operation::add, addQuery(false, secret), std::nullopt}));

    api->script(Operation::add, secItemStatus::duplicateItem);
    EXPECT_EQ(errorOf([&] { storage.add(service, account, secret); }), KeychainError::duplicateItem());
    api->script(Operation::add, -25308);
    EXPECT_EQ(errorOf([&] { storage.add(service, account, secret); }), KeychainError::unexpectedStatus(-25308));
    EXPECT_EQ(api->count(Operation::update), 0u);
}

TEST_F(SecItemKeychainStorageStatuses, UpsertUpdatesOnlyAfterADuplicateAdd) {
    SecItemKeychainStorage storage(api, Mode::automatic);

    // New item: the add is enough.
    storage.upsert(service, account, secret);
    EXPECT_EQ(api->count(Operation::add), 1u);
    EXPECT_EQ(api->count(Operation::update), 0u);

    // Existing item: one update with the base query, the new bytes and the accessibility class.
    api->clearCalls();
    api->script(Operation::add, secItemStatus::duplicateItem);
    const Bytes replacement{1, 2, 3};
    storage.upsert(service, account, replacement);
    SecItemUpdateAttributes attributes;
    attributes.valueData = replacement;
    attributes.accessible = SecItemAccessible::afterFirstUnlockThisDeviceOnly;
    const std::vector<FakeSecItemApi::Call> expected{
        {Operation::add, addQuery(true, replacement), std::nullopt},
        {Operation::update, baseQuery(true, std::nullopt), attributes},
    };
    EXPECT_EQ(api->calls(), expected);

    // A failing update reports its status.
    api->script(Operation::add, secItemStatus::duplicateItem);
    api->script(Operation::update, secItemStatus::itemNotFound);
    EXPECT_EQ(errorOf([&] { storage.upsert(service, account, secret); }),
              KeychainError::unexpectedStatus(secItemStatus::itemNotFound));

    // An add that fails for another reason is reported as it is, without an update.
    api->clearCalls();
    api->script(Operation::add, -25308);
    EXPECT_EQ(errorOf([&] { storage.upsert(service, account, secret); }), KeychainError::unexpectedStatus(-25308));
    EXPECT_EQ(api->count(Operation::update), 0u);
}

TEST_F(SecItemKeychainStorageStatuses, DeleteTreatsAMissingItemAsSuccess) {
    SecItemKeychainStorage storage(api, Mode::dataProtection);
    api->script(Operation::deleteItem, secItemStatus::success);
    api->script(Operation::deleteItem, secItemStatus::itemNotFound);
    api->script(Operation::deleteItem, -25308);
    storage.deleteItem(service, account);
    storage.deleteItem(service, account);
    EXPECT_EQ(errorOf([&] { storage.deleteItem(service, account); }), KeychainError::unexpectedStatus(-25308));
    EXPECT_EQ(api->calls().back().query, baseQuery(true, std::nullopt));
}

TEST(KeychainError, TextsAndEquality) {
    EXPECT_EQ(KeychainError::unexpectedStatus(-25300).description(), "unexpectedStatus(-25300)");
    EXPECT_STREQ(KeychainError::unexpectedStatus(-25300).what(), "unexpectedStatus(-25300)");
    EXPECT_EQ(KeychainError::duplicateItem().description(), "duplicateItem");
    EXPECT_EQ(KeychainError::unexpectedStatus(-1), KeychainError::unexpectedStatus(-1));
    EXPECT_FALSE(KeychainError::unexpectedStatus(-1) == KeychainError::unexpectedStatus(-2));
    EXPECT_FALSE(KeychainError::unexpectedStatus(0) == KeychainError::duplicateItem());
}

TEST(InMemoryKeychainStorage, BehavesLikeTheKeychain) {
    InMemoryKeychainStorage storage;
    EXPECT_EQ(storage.read(service, account), std::nullopt);
    storage.deleteItem(service, account);

    storage.add(service, account, secret);
    EXPECT_EQ(storage.read(service, account), secret);
    EXPECT_EQ(errorOf([&] { storage.add(service, account, Bytes{9}); }), KeychainError::duplicateItem());
    EXPECT_EQ(storage.read(service, account), secret);

    storage.upsert(service, account, Bytes{9});
    EXPECT_EQ(storage.read(service, account), Bytes{9});

    // Items are keyed by both service and account.
    storage.add("com.druvel.paired-peers", account, Bytes{1});
    storage.add(service, "peers-v1", Bytes{2});
    EXPECT_EQ(storage.read(service, account), Bytes{9});
    EXPECT_EQ(storage.read("com.druvel.paired-peers", account), Bytes{1});
    EXPECT_EQ(storage.read(service, "peers-v1"), Bytes{2});

    storage.deleteItem(service, account);
    EXPECT_EQ(storage.read(service, account), std::nullopt);
    EXPECT_EQ(storage.read("com.druvel.paired-peers", account), Bytes{1});
}

TEST(InMemoryKeychainStorage, TextFormHidesItems) {
    InMemoryKeychainStorage storage;
    storage.add(service, account, Bytes{'s', 'e', 'c', 'r', 'e', 't'});
    EXPECT_EQ(storage.description(), "InMemoryKeychainStorage(<redacted>)");
    EXPECT_EQ(::testing::PrintToString(storage), "InMemoryKeychainStorage(<redacted>)");
}

} // namespace
} // namespace druvel::security
