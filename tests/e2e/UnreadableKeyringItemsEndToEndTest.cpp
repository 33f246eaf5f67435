// The host's items in the private keyring (run-e2e-tests.sh starts it) overwritten with something
// unreadable while the host was stopped, as a user or another program might do:
// - the paired-device list: the next start keeps the bytes in an item of their own, says so once in
//   the event log, refuses the phone paired before, and lets it pair again and come back over IK;
// - the identity: the host program stops with status 1 and one sentence, in the console front end
//   and in the tray, and the item stays as it was (a new identity would unpair every phone).

#include "platform/Date.h"
#include "security/KeychainIdentityStore.h"
#include "security/KeychainPairedPeerStore.h"
#include "security/LibsecretSecItemApi.h"
#include "security/SecItemKeychainStorage.h"
#include "tests/client/TestClient.h"
#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/HostUnderTest.h"
#include "transport/TransportConnectError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace druvel::e2e {
namespace {

using namespace std::chrono_literals;
using security::KeychainIdentityStore;
using security::KeychainPairedPeerStore;
using testclient::TestClient;

constexpr auto step = 60s;
const hostcore::HostInfo hostInfo{"測試主機", "PC", "Debian 12", "1.0"};

std::shared_ptr<security::SecItemKeychainStorage> keyring() {
    return std::make_shared<security::SecItemKeychainStorage>(std::make_shared<security::LibsecretSecItemApi>(),
                                                              security::SecItemKeychainStorage::Mode::automatic);
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

class UnreadableKeyringItemsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { screen_.start(640, 480); }
    static void TearDownTestSuite() { screen_.stop(); }
    void SetUp() override { screen_.enterCase(); }

    static inline SuiteDisplay screen_;
};

// Whether `client` gets a HelloAck on a new IK session to the host, within a few seconds.
bool getsIn(TestClient& client, std::uint16_t port, const protocol::StaticPublicKey& hostKey) {
    try {
        client.connect(protocol::HostEndpoint::hostPort("127.0.0.1", port), hostKey);
        client.sendHello();
    } catch (const transport::TransportConnectError&) {
        return false;
    }
    return client.waitUntil(
        [](const auto& events) { return !testclient::messagesIn<protocol::HelloAck>(events).empty(); }, 5s);
}

TEST_F(UnreadableKeyringItemsTest, AnUnreadableDeviceListIsKeptAsideAndThePhonePairsAgainAndGetsIn) {
    const std::string service = KeychainPairedPeerStore::defaultService;
    const std::string account = KeychainPairedPeerStore::defaultAccount;
    auto storage = keyring();
    const auto copies = [&] {
        std::vector<std::string> names;
        for (int attempt = 1; attempt <= 5; ++attempt) {
            names.push_back(KeychainPairedPeerStore::unreadableAccount(account, platform::Date::now(), attempt));
        }
        return names;
    };
    for (const std::string& name : copies()) {
        storage->deleteItem(service, name);
    }

    // A phone pairs, and the host stops.
    TestClient::Options options;
    options.clientName = "Anna";
    options.deviceModel = "iPhone15,2";
    options.codecs = {protocol::VideoCodec::h264};
    const security::StaticKeyPair phoneKey = security::StaticKeyPair::generate();
    std::optional<security::PairedPeer> hostRecord;
    {
        HostUnderTest host(hostInfo);
        TestClient phone(phoneKey, options);
        ASSERT_EQ(host.pairClient(
                      [&](std::uint16_t port, security::PairingCode code) {
                          hostRecord = phone.pair(protocol::HostEndpoint::hostPort("127.0.0.1", port), code, step);
                      },
                      step),
                  "");
        ASSERT_TRUE(hostRecord);
        ASSERT_TRUE(getsIn(phone, host.waitForPort(step), hostRecord->publicKey));
        phone.close();
        host.stop();
    }

    // While it is stopped the list is overwritten.
    const std::string garbage = "this is not json [[[";
    storage->upsert(service, account, bytesOf(garbage));

    HostUnderTest host(hostInfo);
    const std::uint16_t port = host.waitForPort(step);
    ASSERT_NE(port, 0);
    const std::string told = "無法讀取已配對裝置清單：原本的資料已另存為「";
    const auto startsTold = [&](const std::string& text) { return text.rfind(told, 0) == 0; };
    ASSERT_TRUE(host.waitFor(
        [&](const auto& s) {
            return std::any_of(s.events.begin(), s.events.end(), [&](const auto& e) { return startsTold(e.text); });
        },
        step));
    EXPECT_TRUE(host.snapshot().pairedPeers.empty());

    // The phone paired before is refused; after pairing again (same key) it gets in.
    TestClient phone(phoneKey, options);
    EXPECT_FALSE(getsIn(phone, port, hostRecord->publicKey));
    ASSERT_EQ(host.pairClient(
                  [&](std::uint16_t, security::PairingCode code) {
                      hostRecord = phone.pair(protocol::HostEndpoint::hostPort("127.0.0.1", port), code, step);
                  },
                  step),
              "");
    EXPECT_TRUE(host.waitFor([](const auto& s) { return s.pairedPeers.size() == 1; }, step));
    EXPECT_TRUE(getsIn(phone, port, hostRecord->publicKey));

    // Said once; the bytes are in the item it names, and the list holds the phone again.
    const auto texts = host.eventTexts();
    ASSERT_EQ(std::count_if(texts.begin(), texts.end(), startsTold), 1);
    const std::string line = *std::find_if(texts.begin(), texts.end(), startsTold);
    const std::string keptAs = line.substr(told.size(), line.find("」") - told.size());
    EXPECT_EQ(line, told + keptAs + "」，之前配對過的 iPhone 需要重新配對。");
    EXPECT_EQ(storage->read(service, keptAs), bytesOf(garbage));
    KeychainPairedPeerStore stored(service, account, keyring());
    EXPECT_TRUE(stored.isAuthorized(phoneKey.publicKey()));

    phone.close();
    host.stop();
    for (const std::string& name : copies()) {
        storage->deleteItem(service, name);
    }
}

TEST_F(UnreadableKeyringItemsTest, AnUnreadableIdentityStopsTheProgramWithASentenceAndIsLeftAsItWas) {
    const std::string service = KeychainIdentityStore::defaultService;
    const std::string account = KeychainIdentityStore::defaultAccount;
    auto storage = keyring();
    // The other cases share the keyring: the identity found here is put back however this ends.
    struct Restore {
        std::shared_ptr<security::SecItemKeychainStorage> storage;
        std::string service;
        std::string account;
        std::optional<Bytes> saved;
        ~Restore() {
            if (saved) {
                storage->upsert(service, account, *saved);
            } else {
                storage->deleteItem(service, account);
            }
        }
    } restore{storage, service, account, storage->read(service, account)};
    const Bytes unreadable(31, 0x01);
    storage->upsert(service, account, unreadable);

    const std::string sentence =
        "druvel-host: this computer's identity key in the keyring (service \"com.druvel.identity\", account "
        "\"static-curve25519-v1\") cannot be read, and the host stops rather than replace it with a new identity, "
        "which would unpair every phone. Restore the item, or remove it to start with a new identity (phones must "
        "then pair again): secret-tool clear service com.druvel.identity account static-curve25519-v1 (secret-tool "
        "is in the libsecret-tools package).";
    struct FrontEnd {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
    };
    const FrontEnd frontEnds[] = {
        {"console", {"--console"}, {}},
        {"tray", {}, {"QT_QPA_PLATFORM=offscreen"}},
    };
    for (const FrontEnd& frontEnd : frontEnds) {
        SCOPED_TRACE(frontEnd.name);
        // Standard error joins the output, and the shell reports the program's exit status last.
        std::vector<std::string> argv{"/bin/sh", "-c", "\"$0\" \"$@\" 2>&1; echo \"exit status $?\"",
                                      DRUVEL_HOST_PROGRAM};
        argv.insert(argv.end(), frontEnd.arguments.begin(), frontEnd.arguments.end());
        std::vector<std::string> environment = frontEnd.environment;
        environment.push_back("ASAN_OPTIONS=detect_leaks=0");
        ChildProcess program(argv, environment);
        ASSERT_TRUE(program.started());
        std::vector<std::string> lines;
        for (auto line = program.readLine(60); line; line = program.readLine(60)) {
            lines.push_back(*line);
            if (line->rfind("exit status ", 0) == 0) {
                break;
            }
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "exit status 1");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), sentence), 1);
        EXPECT_EQ(storage->read(service, account), unreadable);
    }
}

} // namespace
} // namespace druvel::e2e
