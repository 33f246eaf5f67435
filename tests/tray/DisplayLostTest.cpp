// The display going away under a watching phone (the X session ends): the built host program on a
// private Xvfb, with its tray interface or its console front end, and the test client as a phone
// paired before (its key put in the keyring first) that watches the screen. The Xvfb is killed:
// the phone is told goodbye (hostShuttingDown) within a second, the host ends by itself with
// status 1, and from then on its standard error holds one line, saying that the display went
// away.
//
// Runs inside run-tray-tests.sh (the private keyring, and a network namespace of its own where it
// can: the host listens on its fixed port), before the tray case, whose host takes the same port.

#include "protocol/DruvelConstants.h"
#include "security/Digests.h"
#include "security/KeychainIdentityStore.h"
#include "security/KeychainPairedPeerStore.h"
#include "security/LibsecretSecItemApi.h"
#include "security/SecItemKeychainStorage.h"
#include "tests/client/TestClient.h"
#include "tests/support/TestArtifacts.h"
#include "tests/support/XvfbServer.h"
#include "tests/tray/BackgroundProcess.h"
#include "tests/tray/HostProgramSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace druvel::traytest {
namespace {

using namespace std::chrono_literals;
using testclient::TestClient;

constexpr std::uint16_t hostPort = protocol::DruvelConstants::defaultPort;
// Generous bounds for what does not belong to the behaviour under test (the host starting, the
// first picture); the behaviour's own bounds are in the case.
constexpr auto setupLimit = 30s;
// How long the host may take to end once the phone was told: the bound only tells a host that
// never ends by itself from one that does. In the sanitizer build the end includes LeakSanitizer's
// check of the whole heap at exit, which alone takes over a second when the host shares two busy
// cores with other work (as in CI); the same generous bound as the tray case's end after SIGTERM.
constexpr auto endLimit = 20s;

std::shared_ptr<security::SecItemKeychainStorage> keyring() {
    return std::make_shared<security::SecItemKeychainStorage>(std::make_shared<security::LibsecretSecItemApi>(),
                                                              security::SecItemKeychainStorage::Mode::automatic);
}

// The host's identity (made now when the keyring has none yet; the host reads the same item) and
// the phone's key put among the paired devices, as after a pairing.
protocol::StaticPublicKey pairBeforehand(const security::StaticKeyPair& phone) {
    security::KeychainIdentityStore identity(security::KeychainIdentityStore::defaultService,
                                             security::KeychainIdentityStore::defaultAccount, keyring());
    security::KeychainPairedPeerStore peers(security::KeychainPairedPeerStore::defaultService,
                                            security::KeychainPairedPeerStore::defaultAccount, keyring());
    security::PairedPeer peer;
    peer.publicKey.rawRepresentation = phone.publicKey();
    peer.fingerprint.bytes = security::sha256(phone.publicKey());
    peer.name = "顯示器消失測試手機";
    peer.pairedAt = platform::Date::now();
    peers.save(peer);
    return identity.identity().publicKey;
}

struct FrontEnd {
    const char* name;
    std::vector<std::string> arguments;
};

class DisplayLostTest : public ::testing::TestWithParam<FrontEnd> {
protected:
    void SetUp() override {
        std::string reason;
        const char* keyringFlag = std::getenv("DRUVEL_E2E_KEYRING");
        if (keyringFlag == nullptr || std::string(keyringFlag) != "1") {
            reason = "no private keyring: run through tests/tray/run-tray-tests.sh (ctest: e2e_tray)";
        } else if (!onPath("Xvfb")) {
            reason = "Xvfb is not installed (scripts/setup-deps installs it)";
        } else if (access(DRUVEL_HOST_PROGRAM, X_OK) != 0) {
            reason = "the host program is not built: " DRUVEL_HOST_PROGRAM;
        }
        DRUVEL_REQUIRE_OR_SKIP(reason.empty(), reason);
        ASSERT_TRUE(udpPortFree(hostPort)) << "UDP port " << hostPort << " is taken: another host runs here";
    }
};

TEST_P(DisplayLostTest, TheWatchingPhoneIsToldGoodbyeAndTheHostEndsWithOneLine) {
    const FrontEnd& frontEnd = GetParam();
    const auto artifacts = testsupport::testArtifactsDirectory("tray");
    const auto phoneKey = security::StaticKeyPair::generate();
    const protocol::StaticPublicKey hostKey = pairBeforehand(phoneKey);

    testsupport::XvfbServer server(1280, 720);
    const std::string prefix = std::string("display-lost-") + frontEnd.name;
    const auto suppressions = artifacts / (prefix + ".lsan");
    std::ofstream(suppressions) << hostLeakSuppressions;
    const auto log = artifacts / (prefix + ".log");
    const auto errorLog = artifacts / (prefix + ".stderr");
    std::filesystem::remove(log);
    std::filesystem::remove(errorLog);
    std::vector<std::string> argv{DRUVEL_HOST_PROGRAM};
    argv.insert(argv.end(), frontEnd.arguments.begin(), frontEnd.arguments.end());
    // The host must not believe it runs under a test harness, nor take another Qt platform.
    ::unsetenv("DRUVEL_TEST_HARNESS");
    ::unsetenv("QT_QPA_PLATFORM");
    BackgroundProcess host(argv,
                           {"DISPLAY=" + server.display(),
                            "LSAN_OPTIONS=suppressions=" + suppressions.string() + ":print_suppressions=0",
                            "ASAN_OPTIONS=" + hostSanitizerOptions()},
                           log, errorLog);
    ASSERT_TRUE(host.started());
    const auto output = [&] { return "\nstandard output:\n" + tail(host.log()) + "\nstandard error:\n" + tail(host.errors()); };
    ASSERT_TRUE(eventually([&] { return !udpPortFree(hostPort) || !host.running(); }, setupLimit))
        << "the host does not listen" << output();
    ASSERT_TRUE(host.running()) << output();

    // The phone connects, says Hello and watches.
    TestClient::Options options;
    options.keepPictures = false;
    options.decodeEveryFrame = false;
    TestClient phone(phoneKey, options);
    ASSERT_NO_THROW(phone.connect(protocol::HostEndpoint::hostPort("127.0.0.1", hostPort), hostKey)) << output();
    phone.sendHello();
    ASSERT_TRUE(phone.waitUntil([](const auto& events) { return !testclient::framesIn(events).empty(); }, setupLimit))
        << "no video" << output();

    // The display goes away. What the host wrote to standard error before (warnings of its start)
    // is not this case's.
    const std::size_t errorsBefore = host.errors().size();
    server.kill();
    EXPECT_TRUE(phone.waitUntil([](const auto& events) { return testclient::closeReasonIn(events).has_value(); }, 1s))
        << "the phone was not told within a second" << output();
    const auto reason = testclient::closeReasonIn(phone.events());
    EXPECT_EQ(reason, transport::TransportCloseReason::remote(protocol::GoodbyeReason::hostShuttingDown))
        << (reason ? testclient::describe(*reason) : "not closed");
    ASSERT_TRUE(eventually([&] { return !host.running(); }, endLimit))
        << "the host still runs " << endLimit.count() << " s on" << output();
    EXPECT_EQ(describeWaitStatus(*host.waitStatus()), "exit 1") << output();
    const std::string errors = host.errors().substr(errorsBefore);
    EXPECT_EQ(errors, "druvel-host: the display went away (DISPLAY=" + server.display() + "); stopped\n") << output();
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, DisplayLostTest,
                         ::testing::Values(FrontEnd{"tray", {}}, FrontEnd{"console", {"--console"}}),
                         [](const ::testing::TestParamInfo<FrontEnd>& info) { return std::string(info.param.name); });

} // namespace
} // namespace druvel::traytest
