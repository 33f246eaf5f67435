#include "app/uiqt/HostApplication.h"

#include "app/session/ErrorText.h"
#include "app/ui/SettingsPreferences.h"
#include "app/uiqt/MenuBarPanel.h"
#include "app/uiqt/StopSignalNotifier.h"
#include "app/uiqt/TrayFallbackWindow.h"
#include "app/uiqt/TrayItem.h"
#include "platform/InMemoryPreferencesStore.h"
#include "security/IdentityStoreError.h"
#include "security/KeychainError.h"
#include "security/LibsecretSecItemApi.h"
#include "tests/support/FakeHostServices.h"
#include "tests/support/FakeSettingsLoginItem.h"
#include "tests/app/uiqt/GalleryShot.h"
#include "tests/support/XvfbServer.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace druvel::uiqt {
namespace {

using Log = std::vector<std::string>;

// A controller port that writes every call into the test's one log, so the order of the stop
// against the pause and the exec can be read.
class LoggingPort final : public ui::HostControllerPort {
public:
    explicit LoggingPort(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    void setSnapshotHandler(SnapshotHandler) override { log_->push_back("setSnapshotHandler"); }
    void start() override { log_->push_back("start"); }
    void stop() override { log_->push_back("stop"); }
    void openPairingWindow() override {}
    void regenerateCode() override {}
    void closePairingWindow() override {}
    void resolveApproval(protocol::UUID, bool) override {}
    void removePairedPeer(protocol::StaticPublicKey) override {}
    void disconnect() override {}

private:
    std::shared_ptr<Log> log_;
};

class HostApplicationTest : public ::testing::Test {
protected:
    HostApplication::Options options(bool runningTests) {
        HostApplication::Options o;
        o.runningTests = runningTests;
        o.makePermissionProvider = [this] {
            log->push_back("makePermissionProvider");
            return std::make_shared<testsupport::FakePermissionProvider>();
        };
        o.makeController = [this](const std::shared_ptr<hostcore::PermissionProviding>&) {
            log->push_back("makeController");
            if (controllerFails) {
                throw std::runtime_error("keyring locked");
            }
            if (controllerError) {
                std::rethrow_exception(controllerError);
            }
            HostControllerParts parts;
            parts.controller = std::make_shared<LoggingPort>(log);
            parts.hostName = "studio";
            parts.drainPipelines = [this] { log->push_back("drainPipelines"); };
            return parts;
        };
        o.defaults = std::make_shared<platform::InMemoryPreferencesStore>();
        o.makeSettingsModel = [] {
            return std::make_shared<ui::SettingsMacModel>(
                std::make_shared<testsupport::FakeSettingsLoginItem>(),
                std::make_shared<ui::SettingsStorePreferences>(std::make_shared<platform::InMemoryPreferencesStore>()));
        };
        o.versionText = "1.0（1）";
        o.exec = [this] { log->push_back("exec"); };
        o.sleep = [this](std::chrono::milliseconds pause) { log->push_back("sleep " + std::to_string(pause.count())); };
        o.trayAvailable = [] { return false; };
        o.computerName = "Ada 的工作站";
        return o;
    }

    std::shared_ptr<Log> log = std::make_shared<Log>();
    bool controllerFails = false;
    std::exception_ptr controllerError;
};

TEST_F(HostApplicationTest, UnderATestHarnessNothingIsBuiltAndTheHooksDoNothing) {
    HostApplication host(options(true));
    EXPECT_EQ(host.tray(), nullptr);
    EXPECT_EQ(host.fallbackWindow(), nullptr);
    EXPECT_EQ(host.panel(), nullptr);
    EXPECT_FALSE(host.model()->hasController());
    EXPECT_EQ(host.model()->snapshot().get().hostName, "PC");
    host.didFinishLaunching();
    host.willTerminate();
    EXPECT_FALSE(host.model()->launched());
    EXPECT_TRUE(log->empty()) << (*log)[0];
}

TEST_F(HostApplicationTest, LaunchesOnceTheLoopRunsAndClosingWindowsNeverQuits) {
    auto host = std::make_unique<HostApplication>(options(false));
    QApplication::setQuitOnLastWindowClosed(true);
    host->install(*qApp);
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    EXPECT_FALSE(HostApplication::shouldTerminateAfterLastWindowClosed());
    EXPECT_EQ(*log, (Log{"makePermissionProvider", "makeController"}));
    QApplication::processEvents();
    EXPECT_TRUE(host->model()->launched());
    EXPECT_EQ(host->model()->snapshot().get().hostName, "studio");
    EXPECT_EQ((Log(log->begin() + 2, log->begin() + 4)), (Log{"setSnapshotHandler", "start"}));

    // Without a tray the menu shows in its own window, which stays when closed; the icon is still
    // made, so it appears if a tray host starts later.
    ASSERT_NE(host->fallbackWindow(), nullptr);
    EXPECT_TRUE(host->fallbackWindow()->isVisible());
    EXPECT_FALSE(host->fallbackWindow()->close());
    ASSERT_NE(host->tray(), nullptr);
    EXPECT_TRUE(host->tray()->icon().isVisible());
    QApplication::closeAllWindows();
    QApplication::processEvents();
    EXPECT_TRUE(host->fallbackWindow()->isVisible());
    host.reset();
    QApplication::setQuitOnLastWindowClosed(true);
}

TEST_F(HostApplicationTest, WithATrayThePanelIsAPopupUnderTheIcon) {
    auto o = options(false);
    o.trayAvailable = [] { return true; };
    HostApplication host(std::move(o));
    EXPECT_EQ(host.fallbackWindow(), nullptr);
    ASSERT_NE(host.panel(), nullptr);
    EXPECT_TRUE(host.panel()->isWindow());
    EXPECT_FALSE(host.panel()->isVisible());
    ASSERT_NE(host.tray(), nullptr);
}

// The tray went away after the start (its panel restarted): the "Druvel" window shows the menu
// until the tray is back, found by the application's own look at the tray every few seconds.
TEST_F(HostApplicationTest, TheMenuWindowShowsWhileTheTrayIsGone) {
    auto tray = std::make_shared<bool>(true);
    auto o = options(false);
    o.trayAvailable = [tray] { return *tray; };
    HostApplication host(std::move(o));
    auto snapshot = ui::HostAppModel::initialSnapshot("studio");
    snapshot.listener = hostcore::HostListenerStatus::listening(57890);
    snapshot.permissions = protocol::HostPermissionState{0x3};
    host.model()->apply(snapshot);
    EXPECT_EQ(host.fallbackWindow(), nullptr);
    MenuBarPanel* popup = host.panel();
    ASSERT_NE(popup, nullptr);

    const auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 3 * HostApplication::trayCheckInterval;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    };
    *tray = false;
    ASSERT_TRUE(waitFor([&] { return host.fallbackWindow() != nullptr && host.fallbackWindow()->isVisible(); }))
        << "no menu window while the tray is gone";
    TrayFallbackWindow* window = host.fallbackWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Druvel"));
    auto* shown = window->findChild<MenuBarPanel*>();
    ASSERT_NE(shown, nullptr);
    EXPECT_NE(shown, popup) << "the window has a menu of its own; the icon keeps its popup";
    EXPECT_FALSE(window->close()) << "its close button only minimises it";
    window->showNormal();
    saveGalleryShot(*window, "menu-fallback-after-tray-left", std::nullopt);
    window->show();
    QApplication::processEvents();

    *tray = true;
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); })) << "the window stays after the tray came back";
    EXPECT_EQ(host.panel(), popup);
    EXPECT_TRUE(popup->isWindow());

    // Gone again: the same window comes back.
    *tray = false;
    host.followTray();
    EXPECT_EQ(host.fallbackWindow(), window);
    EXPECT_TRUE(window->isVisible());
}

// Started without a tray, the window hides when a tray comes.
TEST_F(HostApplicationTest, TheMenuWindowOfAStartWithoutATrayHidesWhenATrayComes) {
    auto tray = std::make_shared<bool>(false);
    auto o = options(false);
    o.trayAvailable = [tray] { return *tray; };
    HostApplication host(std::move(o));
    ASSERT_NE(host.fallbackWindow(), nullptr);
    EXPECT_TRUE(host.fallbackWindow()->isVisible());
    *tray = true;
    host.followTray();
    EXPECT_FALSE(host.fallbackWindow()->isVisible());
    ASSERT_NE(host.tray(), nullptr);
    EXPECT_TRUE(host.panel()->isWindow());
}

TEST_F(HostApplicationTest, StopPausesOnlyWithAPeerAndRunsOnce) {
    struct Case {
        bool connected;
        std::int64_t pending;
        bool pauses;
    };
    for (const Case c : {Case{false, 0, false}, Case{false, 1, true}, Case{true, 0, true}}) {
        log->clear();
        HostApplication host(options(false));
        auto snapshot = ui::HostAppModel::initialSnapshot("studio");
        snapshot.pendingPairingSessions = c.pending;
        if (c.connected) {
            snapshot.connection = hostcore::ClientConnectionSnapshot{};
        }
        host.model()->apply(snapshot);
        log->clear();
        host.willTerminate();
        host.willTerminate();
        Log expected{"stop", "drainPipelines", "setSnapshotHandler"};
        if (c.pauses) {
            expected.push_back("sleep 150");
        }
        EXPECT_EQ(*log, expected) << c.connected << c.pending;
    }
}

TEST_F(HostApplicationTest, RelaunchStopsBeforeTheNewImage) {
    HostApplication host(options(false));
    log->clear();
    host.model()->relaunch();
    EXPECT_EQ(*log, (Log{"stop", "drainPipelines", "setSnapshotHandler", "exec"}));
}

// The display went away: the orderly stop of SIGTERM, then the end, once, and nothing after it.
TEST_F(HostApplicationTest, LostDisplayStopsInOrderAndThenEndsOnce) {
    auto o = options(false);
    o.endAfterLostDisplay = [this] { log->push_back("end"); };
    HostApplication host(std::move(o));
    auto snapshot = ui::HostAppModel::initialSnapshot("studio");
    snapshot.connection = hostcore::ClientConnectionSnapshot{};
    host.model()->apply(snapshot);
    log->clear();
    host.displayWentAway();
    host.displayWentAway();
    host.willTerminate();
    EXPECT_EQ(*log, (Log{"stop", "drainPipelines", "setSnapshotHandler", "sleep 150", "end"}));
}

// The failed start names this computer as a running host does, not with the fallback name.
TEST_F(HostApplicationTest, FailedControllerLeavesTheStartupErrorAndNoStop) {
    controllerFails = true;
    HostApplication host(options(false));
    EXPECT_FALSE(host.model()->hasController());
    EXPECT_EQ(host.model()->startupError().get(), "無法讀取這台電腦的身分金鑰：keyring locked");
    EXPECT_EQ(host.model()->snapshot().get().hostName, "Ada 的工作站");
    ASSERT_NE(host.fallbackWindow(), nullptr);
    auto* hostLine = host.fallbackWindow()->findChild<QLabel*>(QStringLiteral("menu.header.host"));
    ASSERT_NE(hostLine, nullptr);
    EXPECT_EQ(hostLine->text(), QStringLiteral("Druvel · Ada 的工作站"));
    host.didFinishLaunching();
    EXPECT_TRUE(host.model()->launched());
    log->clear();
    host.willTerminate();
    EXPECT_TRUE(log->empty());
}

// After a failed start the menu's "再試一次" builds the host again: a second failure keeps the
// menu's story with its new words, a success starts the controller in place and the row goes.
TEST_F(HostApplicationTest, AFailedStartIsTriedAgainFromTheMenu) {
    const auto waitForLog = [&](std::size_t entries) {
        for (int i = 0; i < 200 && log->size() < entries; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    controllerFails = true;
    HostApplication host(options(false));
    host.didFinishLaunching();
    ASSERT_NE(host.fallbackWindow(), nullptr);
    auto* panel = host.fallbackWindow()->findChild<MenuBarPanel*>();
    ASSERT_NE(panel, nullptr);
    const auto retryRow = [&] { return panel->findChild<QPushButton*>(QStringLiteral("menu.row.retryStart")); };
    ASSERT_NE(retryRow(), nullptr);
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("menu.row.retryStart.title"))->text(), QStringLiteral("再試一次"));
    log->clear();

    // The retry may wait for the keyring's prompt: the tray's menu, a popup that holds the pointer
    // and keyboard, closes first, and the retry runs only after the loop has passed that on.
    host.panel()->show();
    retryRow()->click();
    EXPECT_TRUE(log->empty());
    EXPECT_FALSE(host.panel()->isVisible());
    waitForLog(1);
    EXPECT_EQ(*log, Log{"makeController"});
    EXPECT_FALSE(host.model()->hasController());
    EXPECT_EQ(host.model()->startupError().get(), "無法讀取這台電腦的身分金鑰：keyring locked");
    ASSERT_NE(retryRow(), nullptr);

    controllerFails = false;
    log->clear();
    retryRow()->click();
    waitForLog(3);
    EXPECT_EQ(*log, (Log{"makeController", "setSnapshotHandler", "start"}));
    EXPECT_TRUE(host.model()->hasController());
    EXPECT_FALSE(host.model()->startupError().get());
    EXPECT_EQ(host.model()->snapshot().get().hostName, "studio");
    EXPECT_EQ(retryRow(), nullptr);
    EXPECT_TRUE(panel->findChild<QPushButton*>(QStringLiteral("menu.row.pairNewDevice"))->isEnabled());
    // The controller built on the retry is the one stopped at the end.
    log->clear();
    host.willTerminate();
    EXPECT_EQ(*log, (Log{"stop", "drainPipelines", "setSnapshotHandler"}));
}

// The keyring's unlock prompt was still up when the start stopped waiting: the failed start says
// that answering it starts the host, and its late answer does so with no retry; a cancelled prompt
// (answered late, or at a retry) becomes the failed start's text, and the retry stays.
TEST_F(HostApplicationTest, ALateAnswerToTheUnlockPromptStartsTheHostOrSaysItWasCancelled) {
    const auto keychainFailure = [](std::int32_t status) {
        return std::make_exception_ptr(security::KeychainError::unexpectedStatus(status));
    };
    const std::string pendingText = "無法讀取這台電腦的身分金鑰：" +
                                    session::errorText(keychainFailure(security::LibsecretSecItemApi::unlockPromptPending));
    const std::string cancelledText = "無法讀取這台電腦的身分金鑰：" +
                                      session::errorText(keychainFailure(security::LibsecretSecItemApi::userCanceled));
    ASSERT_NE(pendingText, cancelledText);

    controllerError = keychainFailure(security::LibsecretSecItemApi::unlockPromptPending);
    HostApplication host(options(false));
    host.didFinishLaunching();
    EXPECT_EQ(host.model()->startupError().get(), pendingText);
    EXPECT_TRUE(host.model()->canRetryStart());

    // Cancelled late: nothing is built, the failed start says why.
    log->clear();
    host.keyringUnlockAnswered(keychainFailure(security::LibsecretSecItemApi::userCanceled));
    EXPECT_TRUE(log->empty());
    EXPECT_EQ(host.model()->startupError().get(), cancelledText);
    EXPECT_TRUE(host.model()->canRetryStart());

    // Unlocked late (the retry that put up a new prompt left it unanswered again): the host starts
    // without anybody pressing 再試一次; an answer told again after that changes nothing.
    host.retryStart();
    EXPECT_EQ(host.model()->startupError().get(), pendingText);
    controllerError = nullptr;
    log->clear();
    host.keyringUnlockAnswered(nullptr);
    EXPECT_EQ(*log, (Log{"makeController", "setSnapshotHandler", "start"}));
    EXPECT_TRUE(host.model()->hasController());
    EXPECT_FALSE(host.model()->startupError().get());
    EXPECT_EQ(host.model()->snapshot().get().hostName, "studio");
    log->clear();
    host.keyringUnlockAnswered(nullptr);
    host.keyringUnlockAnswered(keychainFailure(security::LibsecretSecItemApi::userCanceled));
    EXPECT_TRUE(log->empty());
    EXPECT_FALSE(host.model()->startupError().get());
}

// The identity item is there but cannot be read: no tray, one sentence on standard error, and the
// loop ends with status 1 as soon as it runs, before anything is launched.
TEST_F(HostApplicationTest, AnUnreadableIdentityStopsWithStatusOneAndSaysWhy) {
    controllerError = std::make_exception_ptr(security::IdentityStoreError::corruptStoredKey());
    auto o = options(false);
    o.loginItemEntry = "/home/ada/.config/autostart/dev.druvel.host.desktop";
    o.home = "/home/ada";
    o.showStopMessage = [this](const std::string& message) { log->push_back("window: " + message); };
    testing::internal::CaptureStderr();
    auto host = std::make_unique<HostApplication>(std::move(o));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.rfind("druvel-host: this computer's identity key in the keyring", 0), 0u) << errors;
    EXPECT_NE(errors.find("the host stops rather than replace it with a new identity"), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(host->stopStatus(), 1);
    EXPECT_EQ(host->tray(), nullptr);
    EXPECT_EQ(host->fallbackWindow(), nullptr);

    // The loop's end with that status is the program's (see the end-to-end keyring cases); here:
    // nothing is launched once the loop runs.
    // The same advice in a window, in the interface's words, for a host started at login with no
    // terminal, naming the command that keeps it from starting there; shown before the loop ends.
    // The commands stay as they are typed, each on a line of its own.
    const std::string message = host->stopMessage();
    EXPECT_EQ(message,
              "無法讀取鑰匙圈裡這台電腦的身分金鑰（服務 com.druvel.identity，帳號 static-curve25519-v1）。"
              "Druvel 不會用新的身分取代它，因為那會讓每一支 iPhone 都失去配對，所以現在停止。"
              "請還原這筆資料；或移除它，以新的身分啟動（之後 iPhone 需要重新配對）：\n"
              "secret-tool clear service com.druvel.identity account static-curve25519-v1\n"
              "（secret-tool 在 libsecret-tools 套件裡。）\n\n"
              "如果 Druvel 設定為登入時自動啟動，可以用這個指令取消：\n"
              "rm ~/.config/autostart/dev.druvel.host.desktop");
    log->clear();
    host->install(*qApp);
    QApplication::processEvents();
    EXPECT_FALSE(host->model()->launched());
    EXPECT_EQ(*log, Log{"window: " + message});
    host.reset();
}

TEST(UnreadableIdentityMessageTest, TheLoginItemsPathAsItIsTyped) {
    struct Case {
        std::string entry;
        std::string home;
        std::string command;
    };
    const std::vector<Case> cases = {
        {"/home/ada/.config/autostart/dev.druvel.host.desktop", "/home/ada", "rm ~/.config/autostart/dev.druvel.host.desktop"},
        {"/home/ada/.config/autostart/dev.druvel.host.desktop", "/home/ada/", "rm ~/.config/autostart/dev.druvel.host.desktop"},
        {"/srv/config/autostart/dev.druvel.host.desktop", "/home/ada", "rm /srv/config/autostart/dev.druvel.host.desktop"},
        {"/home/ada/my config/autostart/dev.druvel.host.desktop", "/home/ada",
         "rm '/home/ada/my config/autostart/dev.druvel.host.desktop'"},
        {"/home/o'hara/.config/autostart/dev.druvel.host.desktop", "", "rm '/home/o'\\''hara/.config/autostart/dev.druvel.host.desktop'"},
        {"/home/adam/.config/autostart/dev.druvel.host.desktop", "/home/ada", "rm /home/adam/.config/autostart/dev.druvel.host.desktop"},
    };
    const std::string advice = session::unreadableIdentitySentence();
    for (const auto& c : cases) {
        EXPECT_EQ(HostApplication::unreadableIdentityMessage(c.entry, c.home),
                  advice + "\n\n如果 Druvel 設定為登入時自動啟動，可以用這個指令取消：\n" + c.command)
            << c.entry;
    }
    // No login item to name: the advice alone.
    EXPECT_EQ(HostApplication::unreadableIdentityMessage({}, "/home/ada"), advice);
}

TEST(StopSignalNotifierTest, EachStopSignalReachesTheMainThread) {
    std::vector<int> seen;
    {
        StopSignalNotifier notifier([&](int number) { seen.push_back(number); });
        for (int number : {SIGTERM, SIGINT, SIGHUP}) {
            ::raise(number);
        }
        for (int i = 0; i < 100 && seen.size() < 3; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
}

// The built program, run as a child with an environment of the test's choosing.
struct ProgramRun {
    int status = -1;
    std::string errors;
    std::string output;
};

std::string makeFolder() {
    std::string folder = (std::filesystem::temp_directory_path() / "druvel-entry-XXXXXX").string();
    return ::mkdtemp(folder.data()) != nullptr ? folder : std::string();
}

std::string readAll(int fd) {
    std::string text;
    char buffer[512];
    for (ssize_t count; (count = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    close(fd);
    return text;
}

// Starts the program with `environment` only and `arguments`; `afterStart` runs in the parent with
// the pid. Standard output is read after standard error: fine for the short outputs tested here.
ProgramRun runProgram(const std::vector<std::string>& environment, const std::function<void(pid_t)>& afterStart = {},
                      std::vector<std::string> arguments = {}) {
    int errorPipe[2];
    if (pipe(errorPipe) != 0) {
        return {};
    }
    int outputPipe[2];
    if (pipe(outputPipe) != 0) {
        return {};
    }
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(errorPipe[1], STDERR_FILENO);
        dup2(outputPipe[1], STDOUT_FILENO);
        close(errorPipe[0]);
        close(outputPipe[0]);
        char program[] = DRUVEL_HOST_PROGRAM;
        std::vector<char*> argv{program};
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        execve(program, argv.data(), envp.data());
        _exit(127);
    }
    close(errorPipe[1]);
    close(outputPipe[1]);
    if (afterStart) {
        afterStart(pid);
    }
    ProgramRun run;
    run.errors = readAll(errorPipe[0]);
    run.output = readAll(outputPipe[0]);
    waitpid(pid, &run.status, 0);
    return run;
}

std::vector<std::string> baseEnvironment(const std::string& folder) {
    // The leak checker would report the system libraries' own process-lifetime allocations.
    return {"PATH=/usr/bin:/bin", "HOME=" + folder + "/home", "XDG_RUNTIME_DIR=" + folder,
            "XDG_CONFIG_HOME=" + folder + "/config", "ASAN_OPTIONS=detect_leaks=0"};
}

TEST(HostProgramTest, WithoutADisplayOneLineAndExitCodeOne) {
    const std::string folder = makeFolder();
    const ProgramRun run = runProgram(baseEnvironment(folder));
    ASSERT_TRUE(WIFEXITED(run.status)) << run.errors;
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_EQ(run.errors, "druvel-host: no graphical display available (DISPLAY is not set)\n");
    std::filesystem::remove_all(folder);
}

TEST(HostProgramTest, HelpPrintsTheUsageAndExitsZeroAnUnknownOptionExitsTwo) {
    const std::string folder = makeFolder();
    for (const std::string help : {"--help", "-h"}) {
        const ProgramRun run = runProgram(baseEnvironment(folder), {}, {"--verbose", help});
        ASSERT_TRUE(WIFEXITED(run.status)) << run.errors;
        EXPECT_EQ(WEXITSTATUS(run.status), 0);
        EXPECT_EQ(run.output.rfind("usage: druvel-host [--console] [--verbose]\n", 0), 0u) << run.output;
        for (const char* option : {"--console", "--verbose", "--help"}) {
            EXPECT_NE(run.output.find(std::string("  ") + option), std::string::npos) << option;
        }
        EXPECT_EQ(run.errors, "");
    }
    const ProgramRun wrong = runProgram(baseEnvironment(folder), {}, {"--bogus"});
    ASSERT_TRUE(WIFEXITED(wrong.status)) << wrong.errors;
    EXPECT_EQ(WEXITSTATUS(wrong.status), 2);
    EXPECT_EQ(wrong.errors.rfind("druvel-host: unknown option --bogus\nusage: druvel-host", 0), 0u) << wrong.errors;
    EXPECT_EQ(wrong.output, "");
    std::filesystem::remove_all(folder);
}

// The lock is the user's, in the state folder under HOME: a second host finds it whether its run
// has the runtime folder of the first, one of its own or none.
TEST(HostProgramTest, SecondInstanceExitsWithAClearMessage) {
    const std::string folder = makeFolder();
    const std::string lockFolder = folder + "/home/.local/state/druvel";
    std::filesystem::create_directories(lockFolder);
    std::filesystem::permissions(lockFolder, std::filesystem::perms::owner_all);
    const std::string lockPath = lockFolder + "/druvel-" + std::to_string(getuid()) + ".lock";
    const int held = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const std::string otherRuntime = folder + "/other-run";
    ASSERT_EQ(mkdir(otherRuntime.c_str(), 0700), 0);
    for (const std::string& runtime : {folder, otherRuntime, std::string()}) {
        auto environment = baseEnvironment(folder);
        std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("XDG_RUNTIME_DIR="); });
        if (!runtime.empty()) {
            environment.push_back("XDG_RUNTIME_DIR=" + runtime);
        }
        environment.push_back("QT_QPA_PLATFORM=offscreen");
        const ProgramRun run = runProgram(environment);
        ASSERT_TRUE(WIFEXITED(run.status)) << run.errors;
        EXPECT_EQ(WEXITSTATUS(run.status), 1) << runtime;
        EXPECT_EQ(run.errors, "druvel-host: another Druvel host is already running for this user (it holds " +
                                  lockPath + ")\n")
            << runtime;
    }
    close(held);
    std::filesystem::remove_all(folder);
}

bool catchesSigterm(pid_t pid);

// The interface's own connection is the only one to the display when the host could not be built
// (here: no keyring answers): Qt finds it broken when the display goes away, and the host still
// stops in order and says so in its one line, with status 1, in place of Qt's own words.
TEST(HostProgramTest, TheDisplayGoingAwayUnderTheInterfaceEndsItWithOneLine) {
    DRUVEL_REQUIRE_XVFB_PROGRAM();
    testsupport::XvfbServer server(640, 480);
    const std::string folder = makeFolder();
    auto environment = baseEnvironment(folder);
    environment.push_back("DISPLAY=" + server.display());
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder + "/no-bus");
    const ProgramRun run = runProgram(environment, [&](pid_t pid) {
        // Once the program catches SIGTERM its event loop runs.
        for (int attempt = 0; attempt < 600 && !catchesSigterm(pid); ++attempt) {
            usleep(50 * 1000);
        }
        server.kill();
    });
    ASSERT_TRUE(WIFEXITED(run.status)) << run.errors;
    EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.errors;
    const std::string line = "druvel-host: the display went away (DISPLAY=" + server.display() + "); stopped\n";
    EXPECT_TRUE(run.errors.ends_with(line)) << run.errors;
    EXPECT_EQ(run.errors.find("X11 connection broke"), std::string::npos) << run.errors;
    std::filesystem::remove_all(folder);
}

bool catchesSigterm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (SIGTERM - 1)) & 1U;
        }
    }
    return false;
}

TEST(HostProgramTest, UnderATestHarnessNothingIsWrittenAndSigtermEndsIt) {
    const std::string folder = makeFolder();
    auto environment = baseEnvironment(folder);
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    environment.push_back("DRUVEL_TEST_HARNESS=");
    const ProgramRun run = runProgram(environment, [](pid_t pid) {
        // Signal once the program catches SIGTERM, as the kernel reports it.
        for (int attempt = 0; attempt < 600 && !catchesSigterm(pid); ++attempt) {
            usleep(50 * 1000);
        }
        kill(pid, SIGTERM);
    });
    ASSERT_TRUE(WIFEXITED(run.status)) << run.errors;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.errors;
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        written.push_back(entry.path().string());
    }
    EXPECT_TRUE(written.empty()) << written.front();
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace druvel::uiqt
