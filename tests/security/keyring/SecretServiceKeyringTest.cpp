// Cases that talk to a real Secret Service. They exist only when run-keyring-tests.sh starts the
// test program (ctest: security_keyring_integration) with DRUVEL_KEYRING_TEST naming their suite:
// "SecretServiceKeyring" with a private, unlocked gnome-keyring on a private bus (then
// "SecretServiceKeyringLocked" on the same keyring), "SecretServiceNoDefaultCollection" with a
// private gnome-keyring that has no default collection, or "SecretServiceUnreachable" with no bus at
// all. Otherwise they are not even registered, so the ordinary test run never touches the user's own
// keyring.

#include "security/Digests.h"
#include "security/IdentityStoreError.h"
#include "security/KeychainError.h"
#include "security/KeychainIdentityStore.h"
#include "security/KeychainPairedPeerStore.h"
#include "security/PairedPeerStoreError.h"
#include "security/LibsecretSecItemApi.h"
#include "security/SecItemKeychainStorage.h"
#include "security/StaticKeyPair.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#define GCR_API_SUBJECT_TO_CHANGE
#include <gcr/gcr-base.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string_view>

#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <functional>
#include <memory>
#include <string>

namespace druvel::security {
namespace {

using Mode = SecItemKeychainStorage::Mode;

std::string keyringMode() {
    const char* mode = std::getenv("DRUVEL_KEYRING_TEST");
    return mode == nullptr ? "" : mode;
}

std::shared_ptr<SecItemKeychainStorage> productionStorage(LibsecretSecItemApi::Options options = {}) {
    return std::make_shared<SecItemKeychainStorage>(std::make_shared<LibsecretSecItemApi>(options), Mode::automatic);
}

std::optional<KeychainError> keychainErrorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const KeychainError& error) {
        return error;
    }
    return std::nullopt;
}

// What other programs see of an item: found by the plain "service" and "account" attributes,
// whatever schema they use.
struct SeenItem {
    std::string label;
    std::string schemaName;
    std::string objectPath;
};

std::vector<SeenItem> itemsSeenByOthers(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (secrets == nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return {};
    }
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GList* found = secret_service_search_sync(secrets, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    std::vector<SeenItem> seen;
    if (error != nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    for (GList* link = found; link != nullptr; link = link->next) {
        auto* item = static_cast<SecretItem*>(link->data);
        gchar* label = secret_item_get_label(item);
        gchar* schema = secret_item_get_schema_name(item);
        seen.push_back(SeenItem{label ? label : "", schema ? schema : "",
                                g_dbus_proxy_get_object_path(G_DBUS_PROXY(item))});
        g_free(label);
        g_free(schema);
    }
    g_list_free_full(found, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(secrets);
    return seen;
}

std::string defaultCollectionPath() {
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (secrets == nullptr) {
        g_error_free(error);
        return "";
    }
    SecretCollection* collection =
        secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    std::string path;
    if (collection != nullptr) {
        path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
        if (secret_collection_get_locked(collection)) {
            path = "locked:" + path;
        }
        g_object_unref(collection);
    }
    if (error != nullptr) {
        g_error_free(error);
    }
    g_object_unref(secrets);
    return path;
}

void defaultCollectionIsTheUnlockedLoginKeyring() {
    const std::string path = defaultCollectionPath();
    EXPECT_EQ(path, "/org/freedesktop/secrets/collection/login");
}

void storesReadsReplacesAndDeletesItems() {
    const std::string service = "com.druvel.test.lifecycle";
    auto storage = productionStorage();
    storage->deleteItem(service, "a");
    storage->deleteItem(service, "b");
    storage->deleteItem("com.druvel.test.other", "a");

    EXPECT_FALSE(storage->read(service, "a").has_value());
    // The probe of the first operation found no entitlement problem.
    EXPECT_EQ(storage->currentMode(), Mode::dataProtection);

    // Binary bytes survive unchanged, zero and high bytes included.
    Bytes first(32);
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<std::uint8_t>(i * 37);
    }
    first[5] = 0x00;
    first[6] = 0xff;
    storage->add(service, "a", first);
    EXPECT_EQ(storage->read(service, "a"), first);

    EXPECT_EQ(keychainErrorOf([&] { storage->add(service, "a", Bytes{1, 2, 3}); }), KeychainError::duplicateItem());
    EXPECT_EQ(storage->read(service, "a"), first);

    const Bytes second{'[', ']'};
    storage->upsert(service, "a", second);
    EXPECT_EQ(storage->read(service, "a"), second);
    EXPECT_EQ(itemsSeenByOthers(service, "a").size(), 1u);

    // Items are kept apart by service and by account.
    storage->upsert(service, "b", Bytes{0xbb});
    storage->add("com.druvel.test.other", "a", Bytes{0xcc});
    EXPECT_EQ(storage->read(service, "a"), second);
    EXPECT_EQ(storage->read(service, "b"), Bytes{0xbb});
    EXPECT_EQ(storage->read("com.druvel.test.other", "a"), Bytes{0xcc});

    storage->deleteItem(service, "a");
    EXPECT_FALSE(storage->read(service, "a").has_value());
    EXPECT_TRUE(itemsSeenByOthers(service, "a").empty());
    EXPECT_EQ(storage->read(service, "b"), Bytes{0xbb});
    storage->deleteItem(service, "a"); // already gone: still a success

    // An empty value is an item too.
    storage->upsert(service, "a", Bytes{});
    EXPECT_EQ(storage->read(service, "a"), Bytes{});

    storage->deleteItem(service, "a");
    storage->deleteItem(service, "b");
    storage->deleteItem("com.druvel.test.other", "a");
}

void itemsCarryServiceAndAccountAttributesAndALabelInTheDefaultCollection() {
    const std::string service = "com.druvel.test.attributes";
    auto storage = productionStorage();
    storage->deleteItem(service, "peers-v1");
    storage->add(service, "peers-v1", Bytes{1});

    const auto seen = itemsSeenByOthers(service, "peers-v1");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].label, "Druvel (com.druvel.test.attributes, peers-v1)");
    EXPECT_EQ(seen[0].schemaName, LibsecretSecItemApi::schemaName);
    EXPECT_EQ(seen[0].objectPath.rfind(defaultCollectionPath() + "/", 0), 0u) << seen[0].objectPath;

    storage->deleteItem(service, "peers-v1");
}

void itemsOutliveTheConnection() {
    const std::string service = "com.druvel.test.persisted";
    {
        auto storage = productionStorage();
        storage->deleteItem(service, "x");
        storage->add(service, "x", Bytes{4, 5, 6});
    }
    // Drop libsecret's cached connection: the next storage talks to the service afresh.
    secret_service_disconnect();
    auto storage = productionStorage();
    EXPECT_EQ(storage->read(service, "x"), (Bytes{4, 5, 6}));
    storage->deleteItem(service, "x");
}

void identityKeyIsCreatedOnceKeptAcrossRestartsAndReset() {
    auto storage = productionStorage();
    storage->deleteItem(KeychainIdentityStore::defaultService, KeychainIdentityStore::defaultAccount);

    KeychainIdentityStore store(KeychainIdentityStore::defaultService, KeychainIdentityStore::defaultAccount, storage);
    const DeviceIdentity identity = store.identity();
    const auto stored = storage->read(KeychainIdentityStore::defaultService, KeychainIdentityStore::defaultAccount);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), 32u);
    EXPECT_EQ(StaticKeyPair::fromPrivateKey(*stored)->publicKey(), identity.publicKey.rawRepresentation);
    EXPECT_EQ(identity.fingerprint.bytes, sha256(identity.publicKey.rawRepresentation));

    // The next start of the host, with a storage of its own, has the same identity.
    KeychainIdentityStore restarted(KeychainIdentityStore::defaultService, KeychainIdentityStore::defaultAccount,
                                    productionStorage());
    EXPECT_EQ(restarted.identity(), identity);

    restarted.resetIdentity();
    EXPECT_FALSE(storage->read(KeychainIdentityStore::defaultService, KeychainIdentityStore::defaultAccount));
    EXPECT_NE(restarted.identity().publicKey, identity.publicKey);

    restarted.resetIdentity();
}

void corruptIdentityItemIsReportedAndLeftInPlace() {
    const std::string service = "com.druvel.test.identity";
    auto storage = productionStorage();
    storage->upsert(service, "corrupt", Bytes(31, 0x01));

    KeychainIdentityStore store(service, "corrupt", storage);
    EXPECT_THROW(store.identity(), IdentityStoreError);
    EXPECT_THROW(store.identity(), IdentityStoreError);
    EXPECT_EQ(storage->read(service, "corrupt"), Bytes(31, 0x01));
    storage->deleteItem(service, "corrupt");
}

PairedPeer peerFrom(std::uint8_t seed, std::string name, double pairedAt) {
    const Bytes key = StaticKeyPair::fromPrivateKey(Bytes(32, seed))->publicKey();
    return PairedPeer{{key}, {sha256(key)}, std::move(name), platform::Date{pairedAt}};
}

void pairedDeviceListIsStoredAsJsonAndSurvivesARestart() {
    const std::string service = KeychainPairedPeerStore::defaultService;
    const std::string account = KeychainPairedPeerStore::defaultAccount;
    auto storage = productionStorage();
    storage->deleteItem(service, account);

    const PairedPeer phone = peerFrom(1, "phone", 736257600.5);
    const PairedPeer tablet = peerFrom(2, "tablet", 736257600);
    {
        KeychainPairedPeerStore store(service, account, storage);
        EXPECT_TRUE(store.allPeers().empty());
        store.save(phone);
        store.save(tablet);
    }
    const auto stored = storage->read(service, account);
    ASSERT_TRUE(stored.has_value());
    const std::string expected = "[" + platform::encodeJsonText(tablet) + "," + platform::encodeJsonText(phone) + "]";
    EXPECT_EQ(std::string(stored->begin(), stored->end()), expected);

    KeychainPairedPeerStore restarted(service, account, productionStorage());
    EXPECT_EQ(restarted.allPeers(), (std::vector<PairedPeer>{tablet, phone}));
    EXPECT_TRUE(restarted.isAuthorized(phone.publicKey.rawRepresentation));
    restarted.remove(phone.publicKey.rawRepresentation);

    KeychainPairedPeerStore again(service, account, productionStorage());
    EXPECT_EQ(again.allPeers(), std::vector<PairedPeer>{tablet});
    storage->deleteItem(service, account);
}

// A list overwritten with something else while the host was stopped: the bytes are kept in an
// item of their own that a second unreadable list never replaces, and pairing works again.
void unreadablePairedDeviceListIsKeptAsideAndPairingWorksAgain() {
    const std::string service = KeychainPairedPeerStore::defaultService;
    const std::string account = KeychainPairedPeerStore::defaultAccount;
    const auto day = [] { return platform::Date{736257600}; }; // 2024-05-01
    const std::string keptAs = "peers-v1.unreadable-2024-05-01";
    auto storage = productionStorage();
    for (const std::string& name : {account, keptAs, keptAs + "-2"}) {
        storage->deleteItem(service, name);
    }
    const std::string garbage = "this is not json [[[";
    storage->upsert(service, account, Bytes(garbage.begin(), garbage.end()));

    const PairedPeer phone = peerFrom(1, "phone", 736257600.5);
    std::vector<std::string> heard;
    {
        KeychainPairedPeerStore store(service, account, productionStorage(), day);
        store.setUnreadableListHandler([&](const std::string& kept) { heard.push_back(kept); });
        EXPECT_FALSE(store.isAuthorized(phone.publicKey.rawRepresentation));
        EXPECT_TRUE(store.allPeers().empty());
        store.save(phone);
    }
    EXPECT_EQ(heard, std::vector<std::string>{keptAs});
    EXPECT_EQ(itemsSeenByOthers(service, keptAs).size(), 1u);
    EXPECT_EQ(storage->read(service, keptAs), Bytes(garbage.begin(), garbage.end()));

    // The next start has the phone paired since, and nothing to say.
    KeychainPairedPeerStore restarted(service, account, productionStorage(), day);
    restarted.setUnreadableListHandler([&](const std::string& kept) { heard.push_back(kept); });
    EXPECT_EQ(restarted.allPeers(), std::vector<PairedPeer>{phone});
    EXPECT_EQ(heard.size(), 1u);

    // Spoilt again the same day: a second copy beside the first.
    storage->upsert(service, account, Bytes{0xff, 0x00});
    KeychainPairedPeerStore again(service, account, productionStorage(), day);
    again.setUnreadableListHandler([&](const std::string& kept) { heard.push_back(kept); });
    EXPECT_TRUE(again.allPeers().empty());
    EXPECT_EQ(heard, (std::vector<std::string>{keptAs, keptAs + "-2"}));
    EXPECT_EQ(storage->read(service, keptAs), Bytes(garbage.begin(), garbage.end()));
    EXPECT_EQ(storage->read(service, keptAs + "-2"), (Bytes{0xff, 0x00}));

    for (const std::string& name : {account, keptAs, keptAs + "-2"}) {
        storage->deleteItem(service, name);
    }
}

void everyOperationFailsWithServiceUnavailable() {
    const KeychainError unavailable = KeychainError::unexpectedStatus(LibsecretSecItemApi::serviceUnavailable);
    EXPECT_EQ(unavailable.description(), "unexpectedStatus(-25291)");

    auto storage = productionStorage();
    EXPECT_EQ(keychainErrorOf([&] { storage->read("com.druvel.test", "a"); }), unavailable);
    EXPECT_EQ(keychainErrorOf([&] { storage->add("com.druvel.test", "a", Bytes{1}); }), unavailable);
    EXPECT_EQ(keychainErrorOf([&] { storage->upsert("com.druvel.test", "a", Bytes{1}); }), unavailable);
    EXPECT_EQ(keychainErrorOf([&] { storage->deleteItem("com.druvel.test", "a"); }), unavailable);
}

void identityCannotBeReadAndEveryCallTriesAgain() {
    KeychainIdentityStore store(KeychainIdentityStore::defaultService, KeychainIdentityStore::defaultAccount,
                                productionStorage());
    const KeychainError unavailable = KeychainError::unexpectedStatus(LibsecretSecItemApi::serviceUnavailable);
    EXPECT_EQ(keychainErrorOf([&] { store.identity(); }), unavailable);
    EXPECT_EQ(keychainErrorOf([&] { store.handshakeFactory(); }), unavailable);
}

void pairedDevicesAreNotAuthorisedAndChangesFail() {
    KeychainPairedPeerStore store(KeychainPairedPeerStore::defaultService, KeychainPairedPeerStore::defaultAccount,
                                  productionStorage());
    const PairedPeer peer = peerFrom(1, "phone", 1);
    const KeychainError unavailable = KeychainError::unexpectedStatus(LibsecretSecItemApi::serviceUnavailable);
    EXPECT_FALSE(store.isAuthorized(peer.publicKey.rawRepresentation));
    EXPECT_TRUE(store.allPeers().empty());
    EXPECT_EQ(keychainErrorOf([&] { store.save(peer); }), unavailable);
    EXPECT_EQ(keychainErrorOf([&] { store.remove(peer.publicKey.rawRepresentation); }), unavailable);
}

// ---- Two first starts at once ----
//
// Two processes create the same identity at the same moment, as two instances of the host starting
// together for the first time would. Each round ends with one stored item, and both processes hold
// the key that is stored.

constexpr const char* raceService = "com.druvel.test.race";

// The child's side: says it is ready, waits for the word, loads (or creates) the identity and
// prints its public key.
void raceChildLoadsTheIdentity() {
    const char* account = std::getenv("DRUVEL_RACE_ACCOUNT");
    ASSERT_NE(account, nullptr);
    std::cout << "READY" << std::endl;
    std::string go;
    std::getline(std::cin, go);
    KeychainIdentityStore store(raceService, account, productionStorage());
    try {
        std::cout << "KEY " << hexString(store.identity().publicKey.rawRepresentation) << std::endl;
    } catch (const KeychainError& error) {
        std::cout << "ERROR " << error.description() << std::endl;
    }
}

class RaceChild {
public:
    explicit RaceChild(const std::string& account) {
        int toChild[2];
        int fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::vector<std::string> environment{"DRUVEL_KEYRING_TEST=SecretServiceRaceChild",
                                             "DRUVEL_RACE_ACCOUNT=" + account};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string_view(*entry).rfind("DRUVEL_", 0) != 0) {
                environment.emplace_back(*entry);
            }
        }
        std::vector<char*> envp;
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        std::string program = "/proc/self/exe";
        std::string filter = "--gtest_filter=SecretServiceRaceChild.*";
        char* argv[] = {program.data(), filter.data(), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            pid_ = -1;
            ADD_FAILURE() << "spawn";
        }
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        input_ = toChild[1];
        output_ = fdopen(fromChild[0], "r");
    }
    RaceChild(const RaceChild&) = delete;
    RaceChild& operator=(const RaceChild&) = delete;
    ~RaceChild() {
        if (input_ >= 0) {
            close(input_);
        }
        if (output_ != nullptr) {
            std::fclose(output_);
        }
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        }
    }

    // The rest of the first line the child prints that starts with one of the words.
    std::string lineStartingWith(std::initializer_list<std::string_view> words) {
        char buffer[512];
        while (output_ != nullptr && std::fgets(buffer, sizeof buffer, output_) != nullptr) {
            std::string_view line(buffer);
            if (!line.empty() && line.back() == '\n') {
                line.remove_suffix(1);
            }
            for (std::string_view word : words) {
                if (line.rfind(word, 0) == 0) {
                    return std::string(line);
                }
            }
        }
        return "(no answer)";
    }

    void go() { EXPECT_EQ(write(input_, "go\n", 3), 3); }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    FILE* output_ = nullptr;
};

void twoFirstStartsAtOnceEndWithOneIdentityBothHold() {
    constexpr int rounds = 25;
    for (int round = 0; round < rounds; ++round) {
        const std::string account = "round-" + std::to_string(round);
        auto storage = productionStorage();
        storage->deleteItem(raceService, account);
        std::string first;
        std::string second;
        {
            RaceChild a(account);
            RaceChild b(account);
            ASSERT_EQ(a.lineStartingWith({"READY"}), "READY");
            ASSERT_EQ(b.lineStartingWith({"READY"}), "READY");
            a.go();
            b.go();
            first = a.lineStartingWith({"KEY ", "ERROR "});
            second = b.lineStartingWith({"KEY ", "ERROR "});
        }
        EXPECT_EQ(itemsSeenByOthers(raceService, account).size(), 1u) << "round " << round;
        KeychainIdentityStore stored(raceService, account, storage);
        const std::string expected = "KEY " + hexString(stored.identity().publicKey.rawRepresentation);
        EXPECT_EQ(first, expected) << "round " << round;
        EXPECT_EQ(second, expected) << "round " << round;
        storage->deleteItem(raceService, account);
    }
}

// ---- A keyring that does not answer ----
//
// run-keyring-tests.sh stops the keyring daemon (SIGSTOP) around these cases: the bus still takes
// the calls, nobody answers them. Every call gives up at its deadline.

void aStalledKeyringFailsEveryCallAtItsDeadline() {
    LibsecretSecItemApi::Options options;
    options.callTimeout = std::chrono::milliseconds(300);
    auto storage = productionStorage(options);
    const KeychainError unavailable = KeychainError::unexpectedStatus(LibsecretSecItemApi::serviceUnavailable);
    KeychainPairedPeerStore peers(KeychainPairedPeerStore::defaultService, KeychainPairedPeerStore::defaultAccount,
                                  storage);
    const PairedPeer peer = peerFrom(1, "phone", 1);
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(peers.isAuthorized(peer.publicKey.rawRepresentation));
    }
    EXPECT_EQ(keychainErrorOf([&] { storage->read("com.druvel.test", "a"); }), unavailable);
    EXPECT_EQ(keychainErrorOf([&] { storage->add("com.druvel.test", "a", Bytes{1}); }), unavailable);
    EXPECT_EQ(keychainErrorOf([&] { storage->deleteItem("com.druvel.test", "a"); }), unavailable);
    KeychainIdentityStore identity(KeychainIdentityStore::defaultService, KeychainIdentityStore::defaultAccount,
                                   storage);
    EXPECT_EQ(keychainErrorOf([&] { identity.identity(); }), unavailable);
}

// Locks the default collection, as the desktop does when the session is locked, and shows that
// every operation then reports "interaction not allowed" (no prompt can be shown here) and changes
// nothing. Runs last: the keyring stays locked afterwards.
void lockedKeyringRefusesEveryOperation() {
    const std::string service = "com.druvel.test.locked";
    auto storage = productionStorage();
    storage->deleteItem(service, "present");
    storage->add(service, "present", Bytes{7, 7});

    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(secrets, nullptr) << error->message;
    SecretCollection* collection =
        secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr);
    GList* objects = g_list_append(nullptr, collection);
    const gint locked = secret_service_lock_sync(secrets, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(secrets);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(locked, 1);
    ASSERT_EQ(defaultCollectionPath().rfind("locked:", 0), 0u);

    const KeychainError notAllowed = KeychainError::unexpectedStatus(LibsecretSecItemApi::interactionNotAllowed);
    EXPECT_EQ(notAllowed.description(), "unexpectedStatus(-25308)");
    EXPECT_EQ(keychainErrorOf([&] { storage->read(service, "present"); }), notAllowed);
    EXPECT_EQ(keychainErrorOf([&] { storage->add(service, "present", Bytes{1}); }), KeychainError::duplicateItem());
    EXPECT_EQ(keychainErrorOf([&] { storage->add(service, "absent", Bytes{1}); }), notAllowed);
    EXPECT_EQ(keychainErrorOf([&] { storage->upsert(service, "present", Bytes{1}); }), notAllowed);
    EXPECT_EQ(keychainErrorOf([&] { storage->deleteItem(service, "present"); }), notAllowed);
    EXPECT_EQ(itemsSeenByOthers(service, "present").size(), 1u);
    EXPECT_TRUE(itemsSeenByOthers(service, "absent").empty());

    // The stores above report it as they report any keychain failure.
    KeychainIdentityStore identity(service, "present", storage);
    EXPECT_EQ(keychainErrorOf([&] { identity.identity(); }), notAllowed);
    KeychainPairedPeerStore peers(service, "present", storage);
    EXPECT_TRUE(peers.allPeers().empty());
    EXPECT_EQ(keychainErrorOf([&] { peers.save(peerFrom(1, "phone", 1)); }), notAllowed);

    // The handshake asks this of every initiator: a locked keyring answers "no" each time, and
    // never asks anybody to unlock it (run-keyring-tests.sh watches the bus for unlock requests
    // during these cases and fails if there is one).
    const PairedPeer phone = peerFrom(2, "phone", 2);
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(peers.isAuthorized(phone.publicKey.rawRepresentation));
    }
}

// Only the identity's storage at start-up may ask for the keyring to be unlocked (the person has
// just started the host). No prompter can show the prompt here (there is no display), so the
// keyring dismisses it at once and the start-up fails with "interaction not allowed", not with a
// cancel that nobody made; run-keyring-tests.sh checks that the unlock was requested on the bus.
void identityAtStartUpAsksToUnlockTheKeyring() {
    ASSERT_EQ(defaultCollectionPath().rfind("locked:", 0), 0u);
    LibsecretSecItemApi::Options options;
    options.mayAskToUnlock = true;
    options.unlockTimeout = std::chrono::milliseconds(3000);
    KeychainIdentityStore identity("com.druvel.test.locked", "absent", productionStorage(options));
    EXPECT_EQ(keychainErrorOf([&] { identity.identity(); }),
              KeychainError::unexpectedStatus(LibsecretSecItemApi::interactionNotAllowed));
}

// ---- An unlock prompt that is answered late, or cancelled ----
//
// A locked login keyring (made with a password by run-keyring-tests.sh, its daemon stopped), a
// daemon of this process's own that asks a scripted prompter of this process for the password
// (gcr's mock prompter, which answers each prompt as told, after a set delay), and the start-up
// identity asking for the keyring to be unlocked. run-keyring-tests.sh runs these with GLib
// criticals fatal, and counts the prompts on the bus.

constexpr const char* promptKeyringPassword = "druvel-keyring-test";

// gnome-keyring-daemon, started in the foreground with the prompter's bus name, and stopped by its
// process id.
class PromptedKeyringDaemon {
public:
    explicit PromptedKeyringDaemon(const std::string& prompterName) {
        std::vector<std::string> environment{"GNOME_KEYRING_TEST_PROMPTER=" + prompterName};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string_view(*entry).rfind("GNOME_KEYRING_TEST_PROMPTER=", 0) != 0) {
                environment.emplace_back(*entry);
            }
        }
        std::vector<char*> envp;
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::string program = "gnome-keyring-daemon";
        std::string foreground = "--foreground";
        std::string components = "--components=secrets";
        char* argv[] = {program.data(), foreground.data(), components.data(), nullptr};
        if (posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    PromptedKeyringDaemon(const PromptedKeyringDaemon&) = delete;
    PromptedKeyringDaemon& operator=(const PromptedKeyringDaemon&) = delete;
    ~PromptedKeyringDaemon() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        // The next connection goes to whatever daemon runs then.
        secret_service_disconnect();
    }

    // Still running: not exited, not even a zombie.
    bool running() const {
        if (pid_ <= 0) {
            return false;
        }
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == 0;
    }

    // Waits (bounded) until the daemon owns the Secret Service's name.
    bool waitUntilServing() const {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus == nullptr) {
            return false;
        }
        bool owned = false;
        for (int i = 0; i < 100 && !owned && running(); ++i) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
                nullptr, nullptr);
            if (reply != nullptr) {
                gboolean has = FALSE;
                g_variant_get(reply, "(b)", &has);
                g_variant_unref(reply);
                owned = has != FALSE;
            }
            if (!owned) {
                usleep(100'000);
            }
        }
        g_object_unref(bus);
        return owned;
    }

private:
    pid_t pid_ = -1;
};

// Collects the late answers told to one API instance.
class LateAnswers {
public:
    std::function<void(std::int32_t)> observer() {
        return [this](std::int32_t status) {
            std::lock_guard hold(lock_);
            statuses_.push_back(status);
            told_.notify_all();
        };
    }
    // The answers told within `limit`, once at least one was.
    std::vector<std::int32_t> awaitFirst(std::chrono::milliseconds limit) {
        std::unique_lock hold(lock_);
        told_.wait_for(hold, limit, [this] { return !statuses_.empty(); });
        return statuses_;
    }
    std::vector<std::int32_t> now() {
        std::lock_guard hold(lock_);
        return statuses_;
    }

private:
    std::mutex lock_;
    std::condition_variable told_;
    std::vector<std::int32_t> statuses_;
};

void lockDefaultCollection() {
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(secrets, nullptr);
    SecretCollection* collection =
        secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr);
    GList* objects = g_list_append(nullptr, collection);
    secret_service_lock_sync(secrets, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(secrets);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(defaultCollectionPath(), "locked:/org/freedesktop/secrets/collection/login");
}

LibsecretSecItemApi::Options askingOptions(std::chrono::milliseconds unlockTimeout, LateAnswers& answers) {
    LibsecretSecItemApi::Options options;
    options.mayAskToUnlock = true;
    options.unlockTimeout = unlockTimeout;
    options.lateUnlockAnswer = answers.observer();
    return options;
}

void anUnansweredPromptIsLeftUpAndItsLateAnswerIsTold() {
    const std::string prompter = gcr_mock_prompter_start();
    {
        PromptedKeyringDaemon daemon(prompter);
        ASSERT_TRUE(daemon.waitUntilServing());
        ASSERT_EQ(defaultCollectionPath(), "locked:/org/freedesktop/secrets/collection/login");

        // The person answers with the password 3 s after the prompt came up; the start stops
        // waiting after 0.5 s, and a retry meanwhile waits for the same prompt, opening no other
        // (the prompter has one answer only; the script counts the prompts).
        gcr_mock_prompter_set_delay_msec(3000);
        gcr_mock_prompter_expect_password_ok(promptKeyringPassword, nullptr);
        LateAnswers atStart;
        LateAnswers atRetry;
        KeychainIdentityStore started("com.druvel.test.prompt", "late",
                                      productionStorage(askingOptions(std::chrono::milliseconds(500), atStart)));
        KeychainIdentityStore retried("com.druvel.test.prompt", "late",
                                      productionStorage(askingOptions(std::chrono::milliseconds(500), atRetry)));
        const KeychainError pending = KeychainError::unexpectedStatus(LibsecretSecItemApi::unlockPromptPending);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(keychainErrorOf([&] { started.identity(); }), pending);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2500));
        EXPECT_TRUE(gcr_mock_prompter_is_prompting());
        EXPECT_EQ(keychainErrorOf([&] { retried.identity(); }), pending);
        EXPECT_TRUE(atStart.now().empty());

        // The answer, told to both callers that stopped waiting; the keyring is unlocked, and the
        // same start now goes through at once.
        EXPECT_EQ(atStart.awaitFirst(std::chrono::seconds(15)), std::vector<std::int32_t>{secItemStatus::success});
        EXPECT_EQ(atRetry.awaitFirst(std::chrono::seconds(1)), std::vector<std::int32_t>{secItemStatus::success});
        EXPECT_EQ(defaultCollectionPath(), "/org/freedesktop/secrets/collection/login");
        EXPECT_FALSE(gcr_mock_prompter_is_expecting());
        EXPECT_EQ(started.identity().fingerprint, retried.identity().fingerprint);

        // The daemon is still there and answers.
        EXPECT_TRUE(daemon.running());
        lockDefaultCollection();
        EXPECT_TRUE(daemon.running());

        // Cancelled in time: the start fails saying so. Cancelled late: the late answer says so.
        gcr_mock_prompter_set_delay_msec(2500);
        gcr_mock_prompter_expect_password_cancel();
        LateAnswers none;
        KeychainIdentityStore cancelled("com.druvel.test.prompt", "cancelled",
                                        productionStorage(askingOptions(std::chrono::milliseconds(10000), none)));
        EXPECT_EQ(keychainErrorOf([&] { cancelled.identity(); }),
                  KeychainError::unexpectedStatus(LibsecretSecItemApi::userCanceled));
        EXPECT_TRUE(none.now().empty());

        gcr_mock_prompter_set_delay_msec(2500);
        gcr_mock_prompter_expect_password_cancel();
        LateAnswers late;
        KeychainIdentityStore cancelledLate("com.druvel.test.prompt", "cancelled",
                                            productionStorage(askingOptions(std::chrono::milliseconds(300), late)));
        EXPECT_EQ(keychainErrorOf([&] { cancelledLate.identity(); }), pending);
        EXPECT_EQ(late.awaitFirst(std::chrono::seconds(15)),
                  std::vector<std::int32_t>{LibsecretSecItemApi::userCanceled});
        EXPECT_EQ(defaultCollectionPath(), "locked:/org/freedesktop/secrets/collection/login");

        EXPECT_TRUE(daemon.running());
    }
    gcr_mock_prompter_stop();
}

// A service without a default collection: nothing is stored, so nothing can be read or deleted,
// and writing fails with "service unavailable" rather than going anywhere else.
void withoutADefaultCollectionNothingCanBeWritten() {
    ASSERT_EQ(defaultCollectionPath(), "");
    const KeychainError unavailable = KeychainError::unexpectedStatus(LibsecretSecItemApi::serviceUnavailable);
    auto storage = productionStorage();
    EXPECT_FALSE(storage->read("com.druvel.test", "a").has_value());
    storage->deleteItem("com.druvel.test", "a");
    EXPECT_EQ(keychainErrorOf([&] { storage->add("com.druvel.test", "a", Bytes{1}); }), unavailable);
    EXPECT_EQ(keychainErrorOf([&] { storage->upsert("com.druvel.test", "a", Bytes{1}); }), unavailable);
    EXPECT_TRUE(itemsSeenByOthers("com.druvel.test", "a").empty());

    // The host cannot create its identity, so its start-up fails with this error.
    KeychainIdentityStore identity(KeychainIdentityStore::defaultService, KeychainIdentityStore::defaultAccount,
                                   storage);
    EXPECT_EQ(keychainErrorOf([&] { identity.identity(); }), unavailable);
    KeychainPairedPeerStore peers(KeychainPairedPeerStore::defaultService, KeychainPairedPeerStore::defaultAccount,
                                  storage);
    EXPECT_TRUE(peers.allPeers().empty());
    EXPECT_EQ(keychainErrorOf([&] { peers.save(peerFrom(1, "phone", 1)); }), unavailable);
}

// ---- Registration ----

class KeyringCase : public ::testing::Test {
public:
    explicit KeyringCase(void (*body)()) : body_(body) {}
    void TestBody() override { body_(); }

private:
    void (*body_)();
};

struct CaseEntry {
    const char* suite;
    const char* name;
    void (*body)();
};

const CaseEntry cases[] = {
    {"SecretServiceKeyring", "DefaultCollectionIsTheUnlockedLoginKeyring", defaultCollectionIsTheUnlockedLoginKeyring},
    {"SecretServiceKeyring", "StoresReadsReplacesAndDeletesItems", storesReadsReplacesAndDeletesItems},
    {"SecretServiceKeyring", "ItemsCarryServiceAndAccountAttributesAndALabelInTheDefaultCollection", itemsCarryServiceAndAccountAttributesAndALabelInTheDefaultCollection},
    {"SecretServiceKeyring", "ItemsOutliveTheConnection", itemsOutliveTheConnection},
    {"SecretServiceKeyring", "IdentityKeyIsCreatedOnceKeptAcrossRestartsAndReset", identityKeyIsCreatedOnceKeptAcrossRestartsAndReset},
    {"SecretServiceKeyring", "CorruptIdentityItemIsReportedAndLeftInPlace", corruptIdentityItemIsReportedAndLeftInPlace},
    {"SecretServiceKeyring", "PairedDeviceListIsStoredAsJsonAndSurvivesARestart", pairedDeviceListIsStoredAsJsonAndSurvivesARestart},
    {"SecretServiceKeyring", "UnreadablePairedDeviceListIsKeptAsideAndPairingWorksAgain", unreadablePairedDeviceListIsKeptAsideAndPairingWorksAgain},
    {"SecretServiceKeyring", "TwoFirstStartsAtOnceEndWithOneIdentityBothHold", twoFirstStartsAtOnceEndWithOneIdentityBothHold},
    {"SecretServiceRaceChild", "LoadsTheIdentity", raceChildLoadsTheIdentity},
    {"SecretServiceKeyringStalled", "AStalledKeyringFailsEveryCallAtItsDeadline", aStalledKeyringFailsEveryCallAtItsDeadline},
    {"SecretServiceKeyringLocked", "LockedKeyringRefusesEveryOperation", lockedKeyringRefusesEveryOperation},
    {"SecretServiceKeyringLockedStartUp", "IdentityAtStartUpAsksToUnlockTheKeyring", identityAtStartUpAsksToUnlockTheKeyring},
    {"SecretServiceKeyringPrompt", "AnUnansweredPromptIsLeftUpAndItsLateAnswerIsTold", anUnansweredPromptIsLeftUpAndItsLateAnswerIsTold},
    {"SecretServiceNoDefaultCollection", "WithoutADefaultCollectionNothingCanBeWritten", withoutADefaultCollectionNothingCanBeWritten},
    {"SecretServiceUnreachable", "EveryOperationFailsWithServiceUnavailable", everyOperationFailsWithServiceUnavailable},
    {"SecretServiceUnreachable", "IdentityCannotBeReadAndEveryCallTriesAgain", identityCannotBeReadAndEveryCallTriesAgain},
    {"SecretServiceUnreachable", "PairedDevicesAreNotAuthorisedAndChangesFail", pairedDevicesAreNotAuthorisedAndChangesFail},
};

[[maybe_unused]] const bool registered = [] {
    const std::string suite = keyringMode();
    for (const CaseEntry& entry : cases) {
        if (suite == entry.suite) {
            ::testing::RegisterTest(entry.suite, entry.name, nullptr, nullptr, __FILE__, __LINE__,
                                    [body = entry.body]() -> ::testing::Test* { return new KeyringCase(body); });
        }
    }
    return true;
}();

} // namespace
} // namespace druvel::security
