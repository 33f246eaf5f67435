#include "platform/Base64.h"
#include "platform/JsonEncodingError.h"
#include "security/Digests.h"
#include "security/InMemoryPairedPeerStore.h"
#include "security/KeychainError.h"
#include "security/KeychainPairedPeerStore.h"
#include "security/PairedPeerStoreError.h"
#include "security/StaticKeyPair.h"
#include "tests/support/RecordingKeychainStorage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace druvel::security {
namespace {

using Operation = RecordingKeychainStorage::Operation;
using platform::Date;

constexpr const char* service = KeychainPairedPeerStore::defaultService;
constexpr const char* account = KeychainPairedPeerStore::defaultAccount;

// A valid peer whose key is the public key of the private key made of `seed` bytes.
PairedPeer peerFrom(std::uint8_t seed, std::string name, double pairedAt,
                    std::optional<double> lastSeen = std::nullopt) {
    const Bytes key = StaticKeyPair::fromPrivateKey(Bytes(32, seed))->publicKey();
    PairedPeer peer{{key}, {sha256(key)}, std::move(name), Date{pairedAt}};
    if (lastSeen) {
        peer.lastSeen = Date{*lastSeen};
    }
    return peer;
}

// The key of 32 0xff bytes: its base64 text is nearly all "/", which the stored form escapes.
PairedPeer slashPeer() {
    const Bytes key(32, 0xff);
    return PairedPeer{{key}, {sha256(key)}, "Mia's \"phone\"/\xc3\xa9", Date{736257600}, Date{736257600.25}};
}

std::string slashKeyText() {
    std::string text;
    for (int i = 0; i < 42; ++i) {
        text += "\\/";
    }
    return text + "8=";
}

// The JSON object of a peer, written by hand, for seeding stored documents.
std::string elementOf(const PairedPeer& peer, const std::string& extra = "") {
    std::string text = "{\"publicKey\":{\"rawRepresentation\":\"" + platform::base64Encode(peer.publicKey.rawRepresentation) +
                       "\"},\"fingerprint\":{\"bytes\":\"" + platform::base64Encode(peer.fingerprint.bytes) +
                       "\"},\"name\":\"" + peer.name + "\",\"pairedAt\":" + std::to_string(peer.pairedAt.sinceReferenceDate);
    return text + extra + "}";
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

template <typename Error>
std::optional<Error> errorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

struct PeerStoreFixture : ::testing::Test {
    std::shared_ptr<RecordingKeychainStorage> storage = std::make_shared<RecordingKeychainStorage>();
    KeychainPairedPeerStore store{service, account, storage};

    void seed(const std::string& document) { storage->items().upsert(service, account, bytesOf(document)); }
    std::optional<std::string> document() {
        const auto bytes = storage->items().read(service, account);
        if (!bytes) {
            return std::nullopt;
        }
        return std::string(bytes->begin(), bytes->end());
    }
};

using PairedPeerDocument = PeerStoreFixture;

TEST_F(PairedPeerDocument, IsThePlatformEncodersJsonByteForByte) {
    const PairedPeer later = peerFrom(1, "iPad", 736257600.5);
    store.save(later);
    store.save(slashPeer());

    const std::string expected =
        "[{\"publicKey\":{\"rawRepresentation\":\"" + slashKeyText() +
        "\"},\"fingerprint\":{\"bytes\":\"r5YTdg9yY1+9tEpaCmPDnxKvMPlQpu5clxvhiOicQFE=\"},"
        "\"name\":\"Mia's \\\"phone\\\"\\/\xc3\xa9\",\"pairedAt\":736257600,\"lastSeen\":736257600.25},"
        "{\"publicKey\":{\"rawRepresentation\":\"pOCSkrZRwni5dyxWn1+puxPZBrRqtoyd+dwrRAn4ogk=\"},"
        "\"fingerprint\":{\"bytes\":\"GpLyOFLckI2XMWo7E1eCgRlsHdc9muXjE\\/P7a4lUv1U=\"},"
        "\"name\":\"iPad\",\"pairedAt\":736257600.5}]";
    EXPECT_EQ(document(), expected);

    // The next start of the host reads back exactly the same records, dates bit for bit.
    KeychainPairedPeerStore restarted(service, account, storage);
    EXPECT_EQ(restarted.allPeers(), (std::vector<PairedPeer>{slashPeer(), later}));
}

TEST(PairedPeerJson, PairedAtIsSecondsSinceTheReferenceDate) {
    // 2024-05-01 12:00:00 UTC.
    EXPECT_EQ(Date::fromUnixSeconds(1714564800).sinceReferenceDate, 736257600);
    const PairedPeer peer = peerFrom(2, "x", Date::fromUnixSeconds(1714564800).sinceReferenceDate);
    const std::string text = platform::encodeJsonText(peer);
    EXPECT_NE(text.find("\"pairedAt\":736257600}"), std::string::npos) << text;
}

TEST(PairedPeerJson, ReadingAcceptsAnyKeyOrderUnescapedSlashesAndUnknownKeys) {
    const PairedPeer expected = slashPeer();
    const std::string text = "{\"lastSeen\":736257600.25,\"extra\":[1,2],\"name\":\"Mia's \\\"phone\\\"/\xc3\xa9\","
                             "\"pairedAt\":736257600,\"fingerprint\":{\"bytes\":\"r5YTdg9yY1+9tEpaCmPDnxKvMPlQpu5clxvhiOicQFE=\"},"
                             "\"publicKey\":{\"rawRepresentation\":\"" +
                             std::string(42, '/') + "8=\",\"more\":null}}";
    EXPECT_EQ(platform::decodeJsonText<PairedPeer>(text), expected);
}

using PairedPeerLoading = PeerStoreFixture;

TEST_F(PairedPeerLoading, NoItemIsAnEmptyListAndTheFirstSaveCreatesIt) {
    const PairedPeer peer = peerFrom(1, "iPad", 100);
    EXPECT_TRUE(store.allPeers().empty());
    EXPECT_FALSE(store.isAuthorized(peer.publicKey.rawRepresentation));
    EXPECT_FALSE(store.peer(peer.publicKey.rawRepresentation).has_value());
    EXPECT_FALSE(document().has_value());

    store.save(peer);
    EXPECT_EQ(document(), "[" + platform::encodeJsonText(peer) + "]");
    EXPECT_TRUE(store.isAuthorized(peer.publicKey.rawRepresentation));
    EXPECT_EQ(store.peer(peer.publicKey.rawRepresentation), peer);
}

// The day a store of these tests finds an unreadable list: 2024-05-01 12:00:00 UTC.
constexpr double setAsideDay = 736257600;
constexpr const char* keptAs = "peers-v1.unreadable-2024-05-01";

// An unreadable list is kept whole under an account of its own, the original item goes, the store
// goes on with an empty list that the next pairing is saved into, and its handler hears of it once.
TEST_F(PairedPeerLoading, UndecodableDocumentsAreKeptAsideAndTheListStartsEmpty) {
    const PairedPeer good = peerFrom(1, "good", 100);
    const PairedPeer other = peerFrom(2, "other", 200);
    const std::string key = platform::base64Encode(good.publicKey.rawRepresentation);
    const std::string fingerprint = platform::base64Encode(good.fingerprint.bytes);
    const std::string rows[] = {
        "this is not json [[[",
        "",
        "{}",
        "[1]",
        "[" + elementOf(good) + "] trailing",
        // One bad element spoils the whole document, not just itself.
        "[" + elementOf(other) + ",{\"publicKey\":{\"rawRepresentation\":\"" + key +
            "\"},\"fingerprint\":{\"bytes\":\"" + fingerprint + "\"},\"pairedAt\":1}]",
        "[" + elementOf(other) + ",{\"publicKey\":{\"rawRepresentation\":\"" + key +
            "\"},\"fingerprint\":{\"bytes\":\"" + fingerprint + "\"},\"name\":\"n\",\"pairedAt\":\"1\"}]",
        "[{\"publicKey\":{\"rawRepresentation\":\"not base64!\"},\"fingerprint\":{\"bytes\":\"" + fingerprint +
            "\"},\"name\":\"n\",\"pairedAt\":1}]",
        "[{\"fingerprint\":{\"bytes\":\"" + fingerprint + "\"},\"name\":\"n\",\"pairedAt\":1}]",
        "[{\"publicKey\":null,\"fingerprint\":{\"bytes\":\"" + fingerprint + "\"},\"name\":\"n\",\"pairedAt\":1}]",
        "[" + elementOf(good, ",\"lastSeen\":\"yesterday\"") + "]",
        // Text that is not UTF-8 is not JSON.
        "[" + elementOf(peerFrom(3, "bad \xff name", 300)) + "]",
        "null",
    };
    for (const std::string& row : rows) {
        SCOPED_TRACE(row);
        auto local = std::make_shared<RecordingKeychainStorage>();
        local->items().upsert(service, account, bytesOf(row));
        KeychainPairedPeerStore fresh(service, account, local, [] { return Date{setAsideDay}; });
        std::vector<std::string> heard;
        fresh.setUnreadableListHandler([&](const std::string& kept) { heard.push_back(kept); });

        EXPECT_FALSE(fresh.isAuthorized(good.publicKey.rawRepresentation));
        EXPECT_TRUE(fresh.allPeers().empty());
        EXPECT_EQ(heard, std::vector<std::string>{keptAs});
        EXPECT_EQ(local->items().read(service, keptAs), bytesOf(row));
        EXPECT_FALSE(local->items().read(service, account).has_value());

        // Pairing works again, and says nothing more.
        fresh.save(other);
        EXPECT_TRUE(fresh.isAuthorized(other.publicKey.rawRepresentation));
        EXPECT_EQ(local->items().read(service, account), bytesOf("[" + platform::encodeJsonText(other) + "]"));
        EXPECT_EQ(local->items().read(service, keptAs), bytesOf(row));
        EXPECT_EQ(heard.size(), 1u);
        EXPECT_EQ(local->count(Operation::read), 1u);

        // The next start finds the new list and nothing to set aside.
        KeychainPairedPeerStore restarted(service, account, local, [] { return Date{setAsideDay}; });
        restarted.setUnreadableListHandler([&](const std::string& kept) { heard.push_back(kept); });
        EXPECT_EQ(restarted.allPeers(), std::vector<PairedPeer>{other});
        EXPECT_EQ(heard.size(), 1u);
    }
}

TEST_F(PairedPeerLoading, AnEarlierCopyIsNeverReplacedAndALateHandlerStillHearsOfIt) {
    const Bytes first = bytesOf("first garbage");
    const Bytes second = bytesOf("second garbage");
    storage->items().upsert(service, keptAs, first);
    storage->items().upsert(service, std::string(keptAs) + "-2", second);
    seed("third garbage");
    KeychainPairedPeerStore dated(service, account, storage, [] { return Date{setAsideDay + 3600}; });

    // Found before anyone listens: told to the handler when it is set, once.
    EXPECT_TRUE(dated.allPeers().empty());
    std::vector<std::string> heard;
    dated.setUnreadableListHandler([&](const std::string& kept) {
        // Runs without the store's lock: the store can be asked again from here.
        EXPECT_TRUE(dated.allPeers().empty());
        heard.push_back(kept);
    });
    EXPECT_EQ(heard, std::vector<std::string>{std::string(keptAs) + "-3"});
    EXPECT_EQ(storage->items().read(service, keptAs), first);
    EXPECT_EQ(storage->items().read(service, std::string(keptAs) + "-2"), second);
    EXPECT_EQ(storage->items().read(service, std::string(keptAs) + "-3"), bytesOf("third garbage"));
    dated.allPeers();
    EXPECT_EQ(heard.size(), 1u);

    // The name of each day, from the date's UTC day.
    EXPECT_EQ(KeychainPairedPeerStore::unreadableAccount("peers-v1", Date{setAsideDay - 12 * 3600 - 1}, 1),
              "peers-v1.unreadable-2024-04-30");
    EXPECT_EQ(KeychainPairedPeerStore::unreadableAccount("peers-v1", Date{setAsideDay}, 12),
              "peers-v1.unreadable-2024-05-01-12");
}

TEST_F(PairedPeerLoading, AListThatCannotBeKeptAsideStaysWhereItIsAndTheStoreTriesAgain) {
    seed("garbage");
    std::vector<std::string> heard;
    store.setUnreadableListHandler([&](const std::string& kept) { heard.push_back(kept); });
    const KeychainError failure = KeychainError::unexpectedStatus(-25291);
    storage->failNext(Operation::add, failure);
    storage->failNext(Operation::add, failure);

    EXPECT_FALSE(store.isAuthorized(peerFrom(1, "phone", 1).publicKey.rawRepresentation));
    EXPECT_EQ(errorOf<KeychainError>([&] { store.save(peerFrom(2, "new", 200)); }), failure);
    EXPECT_EQ(document(), "garbage");
    EXPECT_TRUE(heard.empty());

    // The keychain takes the copy now: kept aside, and the save goes through.
    store.save(peerFrom(2, "new", 200));
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(store.allPeers().size(), 1u);
}

TEST_F(PairedPeerLoading, RecordsWithABadKeyOrFingerprintAreDroppedAndGoneAfterTheNextSave) {
    const PairedPeer kept = peerFrom(1, "kept", 100);
    PairedPeer shortKey = peerFrom(2, "short", 200);
    shortKey.publicKey.rawRepresentation.pop_back();
    shortKey.fingerprint.bytes = sha256(shortKey.publicKey.rawRepresentation);
    PairedPeer wrongFingerprint = peerFrom(3, "wrong", 300);
    wrongFingerprint.fingerprint.bytes[0] ^= 1;
    PairedPeer shortFingerprint = peerFrom(4, "short fingerprint", 400);
    shortFingerprint.fingerprint.bytes.pop_back();
    seed("[" + elementOf(shortKey) + "," + elementOf(kept) + "," + elementOf(wrongFingerprint) + "," +
         elementOf(shortFingerprint) + "]");

    EXPECT_EQ(store.allPeers(), std::vector<PairedPeer>{kept});
    EXPECT_FALSE(store.isAuthorized(wrongFingerprint.publicKey.rawRepresentation));

    const PairedPeer added = peerFrom(5, "added", 500);
    store.save(added);
    EXPECT_EQ(document(), "[" + platform::encodeJsonText(kept) + "," + platform::encodeJsonText(added) + "]");
}

TEST_F(PairedPeerLoading, EmptyArrayDuplicatesAndOptionalLastSeen) {
    struct Row {
        const char* name;
        std::string document;
        std::vector<PairedPeer> expected;
    };
    const PairedPeer first = peerFrom(1, "first", 100);
    PairedPeer renamed = first;
    renamed.name = "renamed";
    renamed.pairedAt = Date{50};
    const PairedPeer other = peerFrom(2, "other", 200);
    const Row rows[] = {
        {"empty array", "[]", {}},
        {"same key twice: the later one loads", "[" + elementOf(first) + "," + elementOf(other) + "," + elementOf(renamed) + "]",
         {renamed, other}},
        {"lastSeen missing", "[" + elementOf(first) + "]", {first}},
        {"lastSeen null", "[" + elementOf(first, ",\"lastSeen\":null") + "]", {first}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto local = std::make_shared<RecordingKeychainStorage>();
        local->items().upsert(service, account, bytesOf(row.document));
        KeychainPairedPeerStore fresh(service, account, local);
        EXPECT_EQ(fresh.allPeers(), row.expected);
    }
}

TEST_F(PairedPeerLoading, AbsentLastSeenIsWrittenWithoutTheKey) {
    seed("[" + elementOf(peerFrom(1, "first", 100), ",\"lastSeen\":null") + "]");
    store.save(peerFrom(2, "second", 200));
    ASSERT_TRUE(document().has_value());
    EXPECT_EQ(document()->find("lastSeen"), std::string::npos) << *document();
}

TEST_F(PairedPeerLoading, QueriesAfterTheFirstLoadNeverTouchTheKeychain) {
    const PairedPeer peer = peerFrom(1, "iPad", 100);
    seed("[" + elementOf(peer) + "]");
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(store.isAuthorized(peer.publicKey.rawRepresentation));
        EXPECT_EQ(store.allPeers().size(), 1u);
        EXPECT_TRUE(store.peer(peer.publicKey.rawRepresentation).has_value());
    }
    // Later changes to the item by anyone else are not seen: the store keeps its own list.
    seed("[]");
    EXPECT_TRUE(store.isAuthorized(peer.publicKey.rawRepresentation));
    EXPECT_EQ(storage->calls().size(), 1u);
}

TEST_F(PairedPeerLoading, QueriesSwallowLoadErrorsWhileChangesThrowThemAndTheNextCallRetries) {
    const PairedPeer peer = peerFrom(1, "iPad", 100);
    seed("[" + elementOf(peer) + "]");
    const KeychainError failure = KeychainError::unexpectedStatus(-25291);
    for (int i = 0; i < 5; ++i) {
        storage->failNext(Operation::read, failure);
    }

    EXPECT_FALSE(store.isAuthorized(peer.publicKey.rawRepresentation));
    EXPECT_TRUE(store.allPeers().empty());
    EXPECT_FALSE(store.peer(peer.publicKey.rawRepresentation).has_value());
    EXPECT_EQ(errorOf<KeychainError>([&] { store.save(peerFrom(2, "new", 200)); }), failure);
    EXPECT_EQ(errorOf<KeychainError>([&] { store.remove(peer.publicKey.rawRepresentation); }), failure);
    EXPECT_EQ(storage->count(Operation::upsert), 0u);

    // The keychain is back: the next query loads the list.
    EXPECT_TRUE(store.isAuthorized(peer.publicKey.rawRepresentation));
    EXPECT_EQ(storage->count(Operation::read), 6u);
}

using PairedPeerChanges = PeerStoreFixture;

TEST_F(PairedPeerChanges, SavingAStoredKeyReplacesTheWholeRecord) {
    const PairedPeer original = peerFrom(1, "old name", 100, 150);
    store.save(original);
    const PairedPeer replacement = peerFrom(1, "new name", 300);
    store.save(replacement);

    EXPECT_EQ(store.allPeers(), std::vector<PairedPeer>{replacement});
    EXPECT_EQ(document(), "[" + platform::encodeJsonText(replacement) + "]");
}

TEST_F(PairedPeerChanges, PeersThatFailTheCheckAreRefusedBeforeAnyKeychainCall) {
    PairedPeer shortKey = peerFrom(1, "short", 100);
    shortKey.publicKey.rawRepresentation.resize(31);
    shortKey.fingerprint.bytes = sha256(shortKey.publicKey.rawRepresentation);
    PairedPeer longKey = peerFrom(1, "long", 100);
    longKey.publicKey.rawRepresentation.push_back(0);
    longKey.fingerprint.bytes = sha256(longKey.publicKey.rawRepresentation);
    PairedPeer wrongFingerprint = peerFrom(2, "wrong", 100);
    wrongFingerprint.fingerprint.bytes = sha256(Bytes{1});
    PairedPeer bothWrong = shortKey;
    bothWrong.fingerprint.bytes.clear();

    struct Row {
        const char* name;
        PairedPeer peer;
        PairedPeerStoreError expected;
    };
    const Row rows[] = {
        {"31-byte key", shortKey, PairedPeerStoreError::invalidPublicKey()},
        {"33-byte key", longKey, PairedPeerStoreError::invalidPublicKey()},
        {"key checked first", bothWrong, PairedPeerStoreError::invalidPublicKey()},
        {"wrong fingerprint", wrongFingerprint, PairedPeerStoreError::fingerprintMismatch()},
    };
    // Even an unreadable stored list does not hide the peer's own fault.
    seed("garbage");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorOf<PairedPeerStoreError>([&] { store.save(row.peer); }), row.expected);
    }
    EXPECT_TRUE(storage->calls().empty());
}

TEST_F(PairedPeerChanges, NameAndDatesAreStoredUnchecked) {
    const PairedPeer peer = peerFrom(1, "", -1e9, -5);
    store.save(peer);
    KeychainPairedPeerStore restarted(service, account, storage);
    EXPECT_EQ(restarted.allPeers(), std::vector<PairedPeer>{peer});
}

TEST_F(PairedPeerChanges, RemovingWritesTheListWithoutTheKeyAndAnUnknownKeyWritesNothing) {
    const PairedPeer a = peerFrom(1, "a", 100);
    const PairedPeer b = peerFrom(2, "b", 200);
    store.save(a);
    store.save(b);
    storage->clearCalls();

    store.remove(peerFrom(3, "never saved", 0).publicKey.rawRepresentation);
    store.remove(Bytes{1, 2, 3});
    EXPECT_EQ(storage->count(Operation::upsert), 0u);
    EXPECT_EQ(store.allPeers().size(), 2u);

    store.remove(a.publicKey.rawRepresentation);
    EXPECT_EQ(storage->count(Operation::upsert), 1u);
    EXPECT_EQ(document(), "[" + platform::encodeJsonText(b) + "]");
    EXPECT_FALSE(store.isAuthorized(a.publicKey.rawRepresentation));
}

TEST_F(PairedPeerChanges, AFailedWriteLeavesTheListAsItWas) {
    const PairedPeer a = peerFrom(1, "a", 100);
    store.save(a);
    const std::optional<std::string> before = document();
    const PairedPeer b = peerFrom(2, "b", 200);

    const KeychainError failure = KeychainError::unexpectedStatus(-25308);
    storage->failNext(Operation::upsert, failure);
    EXPECT_EQ(errorOf<KeychainError>([&] { store.save(b); }), failure);
    EXPECT_FALSE(store.isAuthorized(b.publicKey.rawRepresentation));
    EXPECT_EQ(store.allPeers(), std::vector<PairedPeer>{a});

    storage->failNext(Operation::upsert, failure);
    EXPECT_EQ(errorOf<KeychainError>([&] { store.remove(a.publicKey.rawRepresentation); }), failure);
    EXPECT_TRUE(store.isAuthorized(a.publicKey.rawRepresentation));
    EXPECT_EQ(store.allPeers(), std::vector<PairedPeer>{a});
    EXPECT_EQ(document(), before);

    // A record the JSON form cannot hold fails while encoding, with the same outcome.
    PairedPeer badName = peerFrom(3, "bad \xff name", 300);
    PairedPeer badDate = peerFrom(4, "bad date", std::numeric_limits<double>::quiet_NaN());
    for (const PairedPeer& peer : {badName, badDate}) {
        EXPECT_THROW(store.save(peer), platform::JsonEncodingError);
        EXPECT_FALSE(store.isAuthorized(peer.publicKey.rawRepresentation));
    }
    EXPECT_EQ(store.allPeers(), std::vector<PairedPeer>{a});
    EXPECT_EQ(document(), before);
}

TEST_F(PairedPeerChanges, ListAndDocumentFollowPairingTimeThenFingerprintHex) {
    std::vector<PairedPeer> peers = {peerFrom(1, "t", 1000), peerFrom(2, "t", 1000), peerFrom(3, "t-1", 999)};
    for (const PairedPeer& peer : peers) {
        store.save(peer);
    }
    // Fingerprints of the keys of seeds 1, 2, 3 begin 1a92f238, cfa570c6 and 3d74359e.
    ASSERT_EQ(shortFingerprint(peers[0].fingerprint.bytes), "1a92f238");
    ASSERT_EQ(shortFingerprint(peers[1].fingerprint.bytes), "cfa570c6");
    const std::vector<PairedPeer> expected = {peers[2], peers[0], peers[1]};
    EXPECT_EQ(store.allPeers(), expected);
    EXPECT_EQ(document(), platform::encodeJsonText(expected));
}

TEST_F(PairedPeerChanges, ConcurrentSavesAreAllKept) {
    std::vector<std::thread> threads;
    for (std::uint8_t seed = 1; seed <= 8; ++seed) {
        threads.emplace_back([this, seed] { store.save(peerFrom(seed, "device", seed)); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(store.allPeers().size(), 8u);
    KeychainPairedPeerStore restarted(service, account, storage);
    EXPECT_EQ(restarted.allPeers(), store.allPeers());
}

TEST(PairedPeerOrder, NaNTimesSortAfterEveryNumberWithoutBreakingTheOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    InMemoryPairedPeerStore store({peerFrom(1, "nan", nan), peerFrom(2, "late", 5), peerFrom(3, "nan", nan),
                                   peerFrom(4, "early", 1)});
    const auto peers = store.allPeers();
    ASSERT_EQ(peers.size(), 4u);
    EXPECT_EQ(peers[0].name, "early");
    EXPECT_EQ(peers[1].name, "late");
    EXPECT_TRUE(std::isnan(peers[2].pairedAt.sinceReferenceDate));
    EXPECT_TRUE(pairedOrder(peers[2], peers[3]) || !pairedOrder(peers[3], peers[2]));
}

TEST(InMemoryPairedPeerStore, AcceptsAnythingAtConstructionButChecksSaves) {
    PairedPeer invalid = peerFrom(1, "invalid", 100);
    invalid.fingerprint.bytes = Bytes{9};
    const PairedPeer first = peerFrom(2, "first", 100);
    PairedPeer replaced = first;
    replaced.name = "replaced";

    InMemoryPairedPeerStore store({invalid, first, replaced});
    EXPECT_TRUE(store.isAuthorized(invalid.publicKey.rawRepresentation));
    EXPECT_EQ(store.peer(first.publicKey.rawRepresentation), replaced);
    EXPECT_EQ(store.allPeers().size(), 2u);

    EXPECT_EQ(errorOf<PairedPeerStoreError>([&] { store.save(invalid); }), PairedPeerStoreError::fingerprintMismatch());

    const PairedPeer early = peerFrom(3, "early", 1);
    store.save(early);
    EXPECT_EQ(store.allPeers().front(), early);
    store.remove(early.publicKey.rawRepresentation);
    store.remove(early.publicKey.rawRepresentation);
    store.remove(Bytes{});
    EXPECT_FALSE(store.isAuthorized(early.publicKey.rawRepresentation));
}

TEST(PairedPeerStoreText, ShowsTheServiceOnlyAndErrorsTheirCaseNames) {
    auto storage = std::make_shared<RecordingKeychainStorage>();
    KeychainPairedPeerStore store(service, account, storage);
    store.save(peerFrom(1, "secret name", 100));
    EXPECT_EQ(store.description(), "KeychainPairedPeerStore(service: com.druvel.paired-peers)");
    std::ostringstream text;
    text << store;
    EXPECT_EQ(text.str(), store.description());

    EXPECT_EQ(PairedPeerStoreError::invalidPublicKey().description(), "invalidPublicKey");
    EXPECT_EQ(PairedPeerStoreError::fingerprintMismatch().description(), "fingerprintMismatch");
    EXPECT_STREQ(PairedPeerStoreError::corruptStoredData().what(), "corruptStoredData");
}

} // namespace
} // namespace druvel::security
