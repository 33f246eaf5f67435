#include "app/root/HostCompositionRoot.h"
#include "app/clipboard/HostClipboardService.h"

#include "app/session/ErrorText.h"
#include "hostcore/StoredSettingsHostPreferences.h"
#include "platform/JsonFilePreferencesStore.h"
#include "platform/LogSink.h"
#include "security/IdentityStoreError.h"
#include "security/DefaultPairingCodeIssuer.h"
#include "security/Digests.h"
#include "security/KeychainError.h"
#include "security/KeychainIdentityStore.h"
#include "security/KeychainPairedPeerStore.h"
#include "security/LibsecretSecItemApi.h"
#include "security/SecItemKeychainStorage.h"
#include "tests/support/AvahiDaemonInNamespace.h"
#include "tests/support/FakeSecItemApi.h"
#include "tests/support/XvfbServer.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace druvel::root {
namespace {

using security::FakeSecItemApi;

const hostcore::HostInfo hostInfo{"Studio", "Linux1,1", "Debian 12", "0.1"};

class NoPermissions final : public hostcore::PermissionProviding {
public:
    protocol::HostPermissionState state() const override { return {}; }
    void request(hostcore::HostPermission) override {}
    void openSettings(hostcore::HostPermission) override {}
    protocol::UUID addObserver(std::function<void(protocol::HostPermissionState)> observer) override {
        observer(state());
        return {};
    }
    void removeObserver(const protocol::UUID&) override {}
};

// What one composition hands out: the steps, the keyring APIs it asked for and the record.
struct Composition {
    std::vector<std::string> steps;
    std::vector<bool> itemApiRequests; // mayAskToUnlock of each API made, in order
    std::shared_ptr<FakeSecItemApi> identityApi = std::make_shared<FakeSecItemApi>();
    std::shared_ptr<FakeSecItemApi> peerApi = std::make_shared<FakeSecItemApi>();
    std::optional<hostcore::HostSessionTuning> tuning;
    std::optional<transport::TransportConfiguration> configuration;
    std::shared_ptr<security::PairingCodeIssuer> codeIssuer;
    std::shared_ptr<hostcore::ClipboardHostService> clipboard;
    std::optional<security::DeviceIdentity> identity;

    HostCompositionOptions options() {
        HostCompositionOptions options;
        options.recordStep = [this](std::string_view step) { steps.emplace_back(step); };
        options.makeItemApi = [this](bool mayAskToUnlock) -> std::shared_ptr<security::SecItemApi> {
            itemApiRequests.push_back(mayAskToUnlock);
            return mayAskToUnlock ? identityApi : peerApi;
        };
        options.makeAdvertiser = [] { return std::shared_ptr<transport::ServiceAdvertiser>(); };
        options.inspect = [this](const hostcore::HostSessionDependencies& deps,
                                 const transport::TransportConfiguration& transportConfiguration) {
            tuning = deps.tuning;
            configuration = transportConfiguration;
            codeIssuer = deps.codeIssuer;
            clipboard = deps.clipboard;
            identity = deps.identity;
        };
        return options;
    }
};

// The X11 services are built on the display named by $DISPLAY.
class HostCompositionRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        DRUVEL_REQUIRE_XVFB(server);
        setenv("DISPLAY", server->display().c_str(), 1);
    }
};

// Collects published snapshots from the controller queue and waits for one that matches.
class SnapshotWaiter {
public:
    void publish(const hostcore::HostSessionSnapshot& snapshot) {
        std::lock_guard lock(lock_);
        snapshots_.push_back(snapshot);
        changed_.notify_all();
    }
    std::optional<hostcore::HostSessionSnapshot> waitFor(
        const std::function<bool(const hostcore::HostSessionSnapshot&)>& wanted) {
        std::unique_lock lock(lock_);
        std::optional<hostcore::HostSessionSnapshot> found;
        changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const auto& snapshot : snapshots_) {
                if (wanted(snapshot)) {
                    found = snapshot;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<hostcore::HostSessionSnapshot> snapshots_;
};

TEST_F(HostCompositionRootTest, BuildsEveryServiceInOrderWithTheHostDefaults) {
    Composition composition;
    auto controller = makeHostSessionController(hostInfo, std::make_shared<NoPermissions>(), composition.options());
    ASSERT_NE(controller, nullptr);

    const std::vector<std::string> expected{
        "identity", "peerStore", "transportConfiguration", "codecs", "transportExecutor", "listener",
        "codeIssuer", "pairingFactory", "injector", "cursorMonitor", "textFocusMonitor", "displays",
        "wakeAssertion", "timersAndClock", "tuning", "clipboard", "addressAnnouncer", "controller"};
    EXPECT_EQ(composition.steps, expected);
    // The identity's storage may ask to unlock the keyring; the paired devices' never does.
    EXPECT_EQ(composition.itemApiRequests, (std::vector<bool>{true, false}));

    ASSERT_TRUE(composition.tuning);
    EXPECT_EQ(*composition.tuning, hostcore::HostSessionTuning{});
    EXPECT_EQ(composition.tuning->port, 57890);
    EXPECT_EQ(composition.tuning->fallbackLockoutSeconds, 300);

    ASSERT_TRUE(composition.configuration);
    EXPECT_EQ(composition.configuration->unpairedSessionTimeout, 125'000'000u);
    transport::TransportConfiguration others = *composition.configuration;
    others.unpairedSessionTimeout = transport::TransportConfiguration::defaultConfiguration.unpairedSessionTimeout;
    EXPECT_EQ(others, transport::TransportConfiguration::defaultConfiguration);

    const auto* issuer = dynamic_cast<security::DefaultPairingCodeIssuer*>(composition.codeIssuer.get());
    ASSERT_NE(issuer, nullptr);
    EXPECT_EQ(issuer->windowMicroseconds(), 120'000'000u);
    EXPECT_EQ(issuer->lockoutMicroseconds(), 300'000'000u);
    EXPECT_EQ(issuer->maxFailures(), 5);

    // The clipboard service polls every 0.25 s and ticks every 0.05 s with the default limits.
    const auto* clipboard = dynamic_cast<appclipboard::HostClipboardService*>(composition.clipboard.get());
    ASSERT_NE(clipboard, nullptr);
    EXPECT_EQ(clipboard->options, appclipboard::HostClipboardService::hostOptions());
    EXPECT_EQ(clipboard->options.configuration, clipboard::ClipboardSyncConfiguration{});

    // A first start creates the identity and stores it under the identity's service and account;
    // building reads nothing of the paired devices yet.
    EXPECT_EQ(composition.identityApi->count(FakeSecItemApi::Operation::add), 1u);
    const auto added = composition.identityApi->calls();
    const auto identityAdd = std::find_if(added.begin(), added.end(), [](const FakeSecItemApi::Call& call) {
        return call.operation == FakeSecItemApi::Operation::add;
    });
    ASSERT_NE(identityAdd, added.end());
    EXPECT_EQ(identityAdd->query.service, security::KeychainIdentityStore::defaultService);
    EXPECT_EQ(identityAdd->query.account, security::KeychainIdentityStore::defaultAccount);
    EXPECT_EQ(composition.peerApi->count(FakeSecItemApi::Operation::copyMatching), 0u);
}

TEST_F(HostCompositionRootTest, AnIdentityFailureThrowsTheStoresErrorAndBuildsNothingFurther) {
    Composition composition;
    composition.identityApi->script(FakeSecItemApi::Operation::copyMatching,
                                    security::LibsecretSecItemApi::interactionNotAllowed);

    // The same keyring answer through the identity store alone: the error the root must pass on.
    auto direct = std::make_shared<FakeSecItemApi>();
    direct->script(FakeSecItemApi::Operation::copyMatching, security::LibsecretSecItemApi::interactionNotAllowed);
    security::KeychainIdentityStore store(
        security::KeychainIdentityStore::defaultService, security::KeychainIdentityStore::defaultAccount,
        std::make_shared<security::SecItemKeychainStorage>(direct, security::SecItemKeychainStorage::Mode::automatic));
    std::optional<security::KeychainError> expected;
    try {
        store.identity();
    } catch (const security::KeychainError& error) {
        expected = error;
    }
    ASSERT_TRUE(expected);

    try {
        makeHostSessionController(hostInfo, std::make_shared<NoPermissions>(), composition.options());
        FAIL() << "no error";
    } catch (const security::KeychainError& error) {
        EXPECT_EQ(error, *expected);
        EXPECT_EQ(error.description(), expected->description());
    }
    EXPECT_TRUE(composition.steps.empty());
    // No storage for the paired devices was made, so their item is never read; no listener exists.
    EXPECT_EQ(composition.itemApiRequests, (std::vector<bool>{true}));
    EXPECT_TRUE(composition.peerApi->calls().empty());
    EXPECT_FALSE(composition.configuration);
}

// Standard error sent to a file of the test's while it lives, so lines written by the host's
// threads can be read back.
class StandardErrorFile {
public:
    StandardErrorFile() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int fd = mkstemp(path_.data());
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StandardErrorFile() {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        std::remove(path_.c_str());
    }
    // Waits, with a generous bound, until the file holds `wanted`; returns what it holds then.
    std::string waitFor(const std::string& wanted) const {
        std::string text;
        for (int attempt = 0; attempt < 400; ++attempt) {
            std::fflush(stderr);
            std::ifstream file(path_);
            text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            if (text.find(wanted) != std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return text;
    }

private:
    std::string path_ = (std::filesystem::temp_directory_path() / "druvel-stderr-XXXXXX").string();
    int saved_ = -1;
};

// The address announcer the host builds logs under its own category, "announce".
TEST_F(HostCompositionRootTest, TheAddressAnnouncerLogsUnderItsCategory) {
    platform::setStandardErrorLogVerbose(true);
    std::string written;
    {
        StandardErrorFile errors;
        Composition composition;
        auto controller = makeHostSessionController(hostInfo, std::make_shared<NoPermissions>(), composition.options());
        written = errors.waitFor("] addresses refreshed");
    }
    platform::setStandardErrorLogVerbose(false);
    EXPECT_NE(written.find("[dev.druvel.host:announce] addresses refreshed: "), std::string::npos) << written;
    EXPECT_EQ(written.find("[dev.druvel.host:addresses]"), std::string::npos) << written;
}

TEST_F(HostCompositionRootTest, TheStartedHostListensOnTheGivenPortAndShowsItsIdentity) {
    Composition composition;
    auto options = composition.options();
    hostcore::HostSessionTuning tuning;
    tuning.port = 0;
    options.tuning = tuning;
    auto controller = makeHostSessionController(hostInfo, std::make_shared<NoPermissions>(), std::move(options));
    ASSERT_TRUE(composition.tuning && composition.identity);
    EXPECT_EQ(composition.tuning->port, 0);

    auto waiter = std::make_shared<SnapshotWaiter>();
    controller->setSnapshotHandler([waiter](const hostcore::HostSessionSnapshot& s) { waiter->publish(s); });
    controller->start();
    const auto listening = waiter->waitFor([](const hostcore::HostSessionSnapshot& s) {
        return s.listener.is<hostcore::HostListenerStatus::Listening>();
    });
    ASSERT_TRUE(listening);
    EXPECT_NE(std::get<hostcore::HostListenerStatus::Listening>(listening->listener.value).port, 0);
    EXPECT_EQ(listening->hostName, "Studio");
    EXPECT_EQ(listening->fingerprint, security::shortFingerprint(composition.identity->fingerprint.bytes));

    controller->queue().runSync([&] { controller->stop(); });
    EXPECT_TRUE(waiter->waitFor([](const hostcore::HostSessionSnapshot& s) {
        return s.listener.is<hostcore::HostListenerStatus::Stopped>() && !s.events.empty();
    }));
    controller->setSnapshotHandler(nullptr);
    controller->queue().runSync([] {});
}

// Another program holds the port: the status names the port and what to do, and once the port is
// free the host listens on it by itself and says so once.
TEST_F(HostCompositionRootTest, APortTakenByAnotherProgramIsTriedAgainUntilTheHostListens) {
    asio::io_context context;
    auto holder = std::make_unique<asio::ip::udp::socket>(context, asio::ip::udp::endpoint(asio::ip::address_v6::any(), 0));
    const std::uint16_t port = holder->local_endpoint().port();
    Composition composition;
    auto options = composition.options();
    hostcore::HostSessionTuning tuning;
    tuning.port = port;
    options.tuning = tuning;
    auto controller = makeHostSessionController(hostInfo, std::make_shared<NoPermissions>(), std::move(options));

    auto waiter = std::make_shared<SnapshotWaiter>();
    controller->setSnapshotHandler([waiter](const hostcore::HostSessionSnapshot& s) { waiter->publish(s); });
    controller->start();
    const auto failed = waiter->waitFor([](const hostcore::HostSessionSnapshot& s) {
        return s.listener.is<hostcore::HostListenerStatus::Failed>();
    });
    ASSERT_TRUE(failed);
    const std::string sentence = "UDP 連接埠 " + std::to_string(port) +
                                 " 已被其他程式占用。請關閉占用它的程式，Druvel 會每隔幾秒自動再試一次。";
    EXPECT_EQ(std::get<hostcore::HostListenerStatus::Failed>(failed->listener.value).text, sentence);
    ASSERT_FALSE(failed->events.empty());
    EXPECT_EQ(failed->events.back().text, "無法開始監聽：" + sentence);

    holder.reset();
    const std::string listeningLine = "開始在 UDP " + std::to_string(port) + " 監聽";
    const auto listening = waiter->waitFor([](const hostcore::HostSessionSnapshot& s) {
        return s.listener.is<hostcore::HostListenerStatus::Listening>();
    });
    ASSERT_TRUE(listening) << "not listening after the port was freed";
    EXPECT_EQ(std::get<hostcore::HostListenerStatus::Listening>(listening->listener.value).port, port);
    EXPECT_EQ(listening->events.back().text, listeningLine);
    // Said once, also after a few more retry intervals would have passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    controller->queue().runSync([&] { controller->stop(); });
    // The snapshot of the stop (not the one before the start) holds every event of the run.
    const auto stopped = waiter->waitFor([](const hostcore::HostSessionSnapshot& s) {
        return s.listener.is<hostcore::HostListenerStatus::Stopped>() && !s.events.empty();
    });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(std::count_if(stopped->events.begin(), stopped->events.end(),
                            [&](const auto& event) { return event.text == listeningLine; }),
              1);
    controller->setSnapshotHandler(nullptr);
    controller->queue().runSync([] {});
}

// An identity item that is there but cannot be read is an error of its own, which the front ends
// take as the order to stop: the item is never replaced by a new identity, which would unpair every
// phone.
TEST_F(HostCompositionRootTest, AnUnreadableIdentityIsNeverReplacedAndStopsTheHostWithASentence) {
    Composition composition;
    composition.identityApi->script(FakeSecItemApi::Operation::copyMatching, security::secItemStatus::success,
                                    Bytes(31, 0x01));
    std::exception_ptr failure;
    try {
        makeHostSessionController(hostInfo, std::make_shared<NoPermissions>(), composition.options());
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), security::IdentityStoreError);
    EXPECT_TRUE(composition.steps.empty());
    // Read, never written or removed (the storage's probe uses an item of its own).
    EXPECT_EQ(composition.identityApi->count(FakeSecItemApi::Operation::add), 0u);
    EXPECT_EQ(composition.identityApi->count(FakeSecItemApi::Operation::update), 0u);
    for (const auto& call : composition.identityApi->calls()) {
        if (call.operation == FakeSecItemApi::Operation::deleteItem) {
            EXPECT_NE(call.query.account, security::KeychainIdentityStore::defaultAccount);
        }
    }
    EXPECT_EQ(session::unreadableIdentityLine(failure),
              "druvel-host: this computer's identity key in the keyring (service \"com.druvel.identity\", account "
              "\"static-curve25519-v1\") cannot be read, and the host stops rather than replace it with a new "
              "identity, which would unpair every phone. Restore the item, or remove it to start with a new "
              "identity (phones must then pair again): secret-tool clear service com.druvel.identity account "
              "static-curve25519-v1 (secret-tool is in the libsecret-tools package).");
    // Any other failure (a locked or absent keyring) is not this one.
    EXPECT_EQ(session::unreadableIdentityLine(std::make_exception_ptr(security::KeychainError::duplicateItem())),
              std::nullopt);
}

// Counts the lines of `text` that contain `part`.
std::size_t linesWith(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

std::size_t eventsStartingWith(const hostcore::HostSessionSnapshot& snapshot, const std::string& start) {
    return static_cast<std::size_t>(std::count_if(snapshot.events.begin(), snapshot.events.end(),
                                                  [&](const auto& e) { return e.text.rfind(start, 0) == 0; }));
}

// Starts the controller and waits for an event beginning with `start`; then waits a little more and
// gives the snapshot of that time, so that a second such event would be there.
std::optional<hostcore::HostSessionSnapshot> startAndWaitForEvent(session::HostSessionController& controller,
                                                                  const std::string& start) {
    auto waiter = std::make_shared<SnapshotWaiter>();
    controller.setSnapshotHandler([waiter](const hostcore::HostSessionSnapshot& s) { waiter->publish(s); });
    controller.start();
    const auto told = waiter->waitFor([&](const hostcore::HostSessionSnapshot& s) {
        return eventsStartingWith(s, start) > 0 && s.listener.is<hostcore::HostListenerStatus::Listening>();
    });
    std::optional<hostcore::HostSessionSnapshot> last;
    if (told) {
        controller.queue().runSync([] {});
        controller.openPairingWindow(); // one more publication after everything the start posted
        last = waiter->waitFor([](const hostcore::HostSessionSnapshot& s) { return s.pairing.isOpen; });
    }
    controller.queue().runSync([&] { controller.stop(); });
    controller.setSnapshotHandler(nullptr);
    controller.queue().runSync([] {});
    return last;
}

TEST_F(HostCompositionRootTest, AnUnreadablePairedDeviceListIsKeptAsideAndToldOnce) {
    const std::string garbage = "this is not json [[[";
    Composition composition;
    composition.peerApi->script(FakeSecItemApi::Operation::copyMatching, security::secItemStatus::success,
                                Bytes(garbage.begin(), garbage.end()));
    auto options = composition.options();
    hostcore::HostSessionTuning tuning;
    tuning.port = 0;
    options.tuning = tuning;
    // The interface hears of it too, once.
    auto toldInterface = std::make_shared<std::atomic<int>>(0);
    options.pairedDevicesSetAside = [toldInterface] { ++*toldInterface; };
    StandardErrorFile errors;
    auto controller = makeHostSessionController(hostInfo, std::make_shared<NoPermissions>(), std::move(options));
    const std::string event = "無法讀取已配對裝置清單：原本的資料已另存為「peers-v1.unreadable-";
    const auto last = startAndWaitForEvent(*controller, event);
    ASSERT_TRUE(last);
    EXPECT_EQ(eventsStartingWith(*last, event), 1u);
    EXPECT_EQ(toldInterface->load(), 1);
    EXPECT_TRUE(last->pairedPeers.empty());

    // The bytes went to an item of their own, added (never replacing one), and the list was removed.
    const auto calls = composition.peerApi->calls();
    const auto copy = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
        return call.operation == FakeSecItemApi::Operation::add;
    });
    ASSERT_NE(copy, calls.end());
    EXPECT_EQ(copy->query.service, security::KeychainPairedPeerStore::defaultService);
    EXPECT_EQ(copy->query.account.rfind("peers-v1.unreadable-", 0), 0u) << copy->query.account;
    EXPECT_EQ(copy->query.valueData, Bytes(garbage.begin(), garbage.end()));
    const auto removal = std::find_if(copy, calls.end(), [](const auto& call) {
        return call.operation == FakeSecItemApi::Operation::deleteItem;
    });
    ASSERT_NE(removal, calls.end());
    EXPECT_EQ(removal->query.account, security::KeychainPairedPeerStore::defaultAccount);
    const std::string keptAs = copy->query.account;
    EXPECT_EQ(eventsStartingWith(*last, "無法讀取已配對裝置清單：原本的資料已另存為「" + keptAs +
                                            "」，之前配對過的 iPhone 需要重新配對。"),
              1u);

    const std::string line = "[dev.druvel.host:session] error: the list of paired devices in the keyring could not "
                             "be read; it was kept as \"" + keptAs + "\" (service com.druvel.paired-peers) and the "
                             "host goes on with an empty list: phones must pair again\n";
    const std::string written = errors.waitFor(line);
    EXPECT_EQ(linesWith(written, "could not be read"), 1u) << written;
    EXPECT_NE(written.find(line), std::string::npos) << written;
    EXPECT_EQ(written.find(garbage), std::string::npos) << written;
}

// Sets environment variables for the life of the object and puts back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> variables) {
        for (const auto& [name, value] : variables) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            if (value != nullptr) {
                setenv(name, value, 1);
            } else {
                unsetenv(name);
            }
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A preferences file cut short in the user's own config folder (a temporary HOME, the store the
// host builds by default): kept aside, the settings back to their defaults with clipboard sync on
// although the file had it off, told once in the event log, on standard error and to the
// interface.
TEST_F(HostCompositionRootTest, ADamagedPreferencesFileInTheHomeFolderIsKeptAsideAndToldOnce) {
    std::string home = (std::filesystem::temp_directory_path() / "druvel-home-XXXXXX").string();
    ASSERT_NE(::mkdtemp(home.data()), nullptr);
    const ScopedEnvironment environment{{"HOME", home.c_str()}, {"XDG_CONFIG_HOME", nullptr}};
    const std::filesystem::path file = std::filesystem::path(home) / ".config" / "druvel" / "preferences.json";
    ASSERT_EQ(platform::JsonFilePreferencesStore::defaultPath(), file);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "{\"dev.druvel.host.settings.clipboardSyncEnabled\": fal";

    Composition composition;
    auto options = composition.options();
    hostcore::HostSessionTuning tuning;
    tuning.port = 0;
    options.tuning = tuning;
    auto toldInterface = std::make_shared<std::atomic<int>>(0);
    options.preferencesSetAside = [toldInterface] { ++*toldInterface; };
    StandardErrorFile errors;
    auto controller = makeHostSessionController(hostInfo, std::make_shared<NoPermissions>(), std::move(options));
    // Told while the host is built, before it starts.
    EXPECT_EQ(toldInterface->load(), 1);
    const std::string movedTo = file.string() + ".corrupt";
    const std::string event =
        "無法讀取偏好設定檔：原本的檔案已改名為「" + movedTo + "」，設定回到預設值，剪貼簿同步已開啟。";
    const auto last = startAndWaitForEvent(*controller, event);
    ASSERT_TRUE(last);
    EXPECT_EQ(eventsStartingWith(*last, "無法讀取偏好設定檔"), 1u);
    EXPECT_EQ(toldInterface->load(), 1);

    const std::string line = "[dev.druvel.host:session] error: the preferences file could not be read; it was moved "
                             "to " + movedTo + " and the settings start again from their defaults\n";
    const std::string written = errors.waitFor(line);
    EXPECT_EQ(linesWith(written, "could not be read"), 1u) << written;
    EXPECT_TRUE(std::filesystem::exists(movedTo));
    // The damaged bytes are kept; what the host reads now is the default, clipboard sync on.
    std::ifstream kept(movedTo);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}),
              "{\"dev.druvel.host.settings.clipboardSyncEnabled\": fal");
    EXPECT_TRUE(hostcore::StoredSettingsHostPreferences(
                    std::make_shared<platform::JsonFilePreferencesStore>(platform::JsonFilePreferencesStore::defaultPath()))
                    .clipboardSyncEnabled());
    std::filesystem::remove_all(home);
}

// With no mDNS daemon to reach (here: no system bus where the variable points) the host's own
// advertiser tells the event log once what that means, and standard error keeps its one line.
TEST_F(HostCompositionRootTest, AnUnreachableMdnsDaemonIsToldOnceInTheEventLog) {
    std::string folder = (std::filesystem::temp_directory_path() / "druvel-root-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::optional<std::string> systemBus = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + folder + "/no-system-bus").c_str(), 1);

    Composition composition;
    auto options = composition.options();
    options.makeAdvertiser = nullptr; // the host's own, over Avahi
    hostcore::HostSessionTuning tuning;
    tuning.port = 0;
    options.tuning = tuning;
    // The interface hears of it too (the menu's status), once, and never that the daemon is back.
    auto toldInterface = std::make_shared<std::atomic<int>>(0);
    auto toldReachable = std::make_shared<std::atomic<int>>(0);
    options.mdnsDaemonUnreachable = [toldInterface] { ++*toldInterface; };
    options.mdnsDaemonReachable = [toldReachable] { ++*toldReachable; };
    std::optional<hostcore::HostSessionSnapshot> last;
    std::string written;
    {
        StandardErrorFile errors;
        auto controller = makeHostSessionController(hostInfo, std::make_shared<NoPermissions>(), std::move(options));
        last = startAndWaitForEvent(*controller, "找不到 mDNS 服務");
        written = errors.waitFor("[dev.druvel.host:session] error: DNS-SD: ");
    }
    if (systemBus) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus->c_str(), 1);
    } else {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    std::filesystem::remove_all(folder);

    ASSERT_TRUE(last);
    EXPECT_EQ(eventsStartingWith(*last, "找不到 mDNS 服務（avahi-daemon 未執行）：iPhone 無法自動找到這台電腦，"
                                        "請啟動 avahi-daemon。"),
              1u);
    EXPECT_EQ(eventsStartingWith(*last, "找不到 mDNS 服務"), 1u);
    EXPECT_EQ(eventsStartingWith(*last, "已連上 mDNS 服務"), 0u);
    EXPECT_EQ(toldInterface->load(), 1);
    EXPECT_EQ(toldReachable->load(), 0);
    EXPECT_EQ(linesWith(written, "mDNS daemon"), 1u) << written;
    EXPECT_NE(written.find("[dev.druvel.host:session] error: DNS-SD: "), std::string::npos) << written;
}

// Set in the program that runs a case again on its own (see runCaseAlone).
constexpr const char* aloneVariable = "DRUVEL_ROOT_CASE_ALONE";

// Runs the current case again in a program of its own, with aloneVariable set; the outcome and
// what it printed.
struct AloneRun {
    int status = -1;
    std::string output;
};
AloneRun runCaseAlone() {
    std::vector<char> self(4096);
    const auto length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) {
        return {};
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string command = std::string("env ") + aloneVariable + "=1 '" +
                                std::string(self.data(), static_cast<std::size_t>(length)) + "' --gtest_filter=" +
                                info->test_suite_name() + "." + info->name() + " 2>&1";
    AloneRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        run.output += buffer.data();
    }
    run.status = ::pclose(pipe);
    return run;
}

// The mDNS daemon there only after the host started, then gone and back: the event log and the
// interface hear each change once, in order, and phones are never told about twice while the
// daemon stays away. Runs in a program of its own, since libdbus reads the system bus address once
// and the case above points it at no bus.
TEST_F(HostCompositionRootTest, AnMdnsDaemonThatComesLaterOrGoesAndComesBackIsToldEachTime) {
    if (std::getenv(aloneVariable) == nullptr) {
        const AloneRun run = runCaseAlone();
        if (run.output.find("[  SKIPPED ] 1 test") != std::string::npos) {
            GTEST_SKIP() << run.output;
        }
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
        return;
    }
    auto& daemon =
        testsupport::AvahiDaemonInNamespace::shared(std::string(DRUVEL_TEST_DATA_DIR) + "/avahi-namespace.sh");
    DRUVEL_REQUIRE_AVAHI(daemon);
    ASSERT_TRUE(daemon.stopDaemon());

    Composition composition;
    auto options = composition.options();
    options.makeAdvertiser = nullptr; // the host's own, over Avahi
    hostcore::HostSessionTuning tuning;
    tuning.port = 0;
    options.tuning = tuning;
    auto toldLock = std::make_shared<std::mutex>();
    auto told = std::make_shared<std::vector<std::string>>();
    const auto tell = [toldLock, told](std::string what) {
        return [toldLock, told, what] {
            std::lock_guard guard(*toldLock);
            told->push_back(what);
        };
    };
    const auto toldNow = [&] {
        std::lock_guard guard(*toldLock);
        return *told;
    };
    options.mdnsDaemonUnreachable = tell("unreachable");
    options.mdnsDaemonReachable = tell("reachable");

    const std::string away = "找不到 mDNS 服務（avahi-daemon 未執行）：iPhone 無法自動找到這台電腦，請啟動 avahi-daemon。";
    const std::string back = "已連上 mDNS 服務（avahi-daemon）：iPhone 現在可以自動找到這台電腦。";
    const auto events = [&](std::size_t awayCount, std::size_t backCount) {
        return [&, awayCount, backCount](const hostcore::HostSessionSnapshot& s) {
            return eventsStartingWith(s, away) == awayCount && eventsStartingWith(s, back) == backCount;
        };
    };
    StandardErrorFile errors;
    auto controller = makeHostSessionController(hostInfo, std::make_shared<NoPermissions>(), std::move(options));
    auto waiter = std::make_shared<SnapshotWaiter>();
    controller->setSnapshotHandler([waiter](const hostcore::HostSessionSnapshot& s) { waiter->publish(s); });
    controller->start();
    EXPECT_TRUE(waiter->waitFor(events(1, 0)));
    EXPECT_EQ(toldNow(), (std::vector<std::string>{"unreachable"}));

    ASSERT_TRUE(daemon.startDaemon()) << daemon.problem();
    EXPECT_TRUE(waiter->waitFor(events(1, 1)));
    EXPECT_EQ(toldNow(), (std::vector<std::string>{"unreachable", "reachable"}));

    ASSERT_TRUE(daemon.stopDaemon());
    EXPECT_TRUE(waiter->waitFor(events(2, 1)));
    ASSERT_TRUE(daemon.startDaemon()) << daemon.problem();
    const auto last = waiter->waitFor(events(2, 2));
    EXPECT_TRUE(last);
    EXPECT_EQ(toldNow(), (std::vector<std::string>{"unreachable", "reachable", "unreachable", "reachable"}));

    controller->queue().runSync([&] { controller->stop(); });
    controller->setSnapshotHandler(nullptr);
    controller->queue().runSync([] {});
    // Each going away is an error on standard error; coming back is not.
    const std::string written = errors.waitFor("[dev.druvel.host:session] error: DNS-SD: ");
    EXPECT_EQ(linesWith(written, "error: DNS-SD: the mDNS daemon is not running"), 2u) << written;
    EXPECT_EQ(linesWith(written, "runs again"), 0u) << written;
}

} // namespace
} // namespace druvel::root
