// The host program. By default a tray application on the current display: the application model
// over the session controller, its windows and the tray item (or a window in its place when the
// desktop has no tray). With --console it runs the plain terminal front end instead; --verbose adds
// the components' info lines to standard error (errors are always there). Either way
// SIGINT, SIGTERM or SIGHUP stop it in order: Goodbye to the client, the transport's close packets,
// the sessions' pipelines, and only then the process ends. The display going away stops it the same
// way, says so in one line and ends with status 1: whichever connection to it notices first (the
// capture's, the input's, the interface's own). One host runs per user.

#include "app/host/HostDescription.h"
#include "app/host/LinuxHostServices.h"
#include "app/input/XcbConnection.h"
#include "app/root/ConsoleFrontEnd.h"
#include "app/root/DisplayWatch.h"
#include "app/root/HostCompositionRoot.h"
#include "app/root/PipelineChainQueues.h"
#include "app/root/SingleInstanceLock.h"
#include "app/root/TestHarness.h"
#include "app/session/ErrorText.h"
#include "app/ui/SessionControllerPort.h"
#include "app/ui/SettingsPreferences.h"
#include "app/ui/SettingsWindowContent.h"
#include "app/ui/XdgAutostartLoginItem.h"
#include "app/uiqt/HostApplication.h"
#include "app/uiqt/InterfaceFont.h"
#include "app/uiqt/StopSignalNotifier.h"
#include "app/uiqt/XlibIOErrors.h"
#include "platform/AsioSerialQueue.h"
#include "platform/InMemoryPreferencesStore.h"
#include "platform/JsonFilePreferencesStore.h"
#include "platform/LogSink.h"
#include "security/KeychainError.h"
#include "security/LibsecretSecItemApi.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace {

using namespace druvel;

// How long the stop waits for the sessions' pipelines to wind down.
constexpr auto pipelineStopLimit = std::chrono::seconds(3);
// The pause that lets the transport send its close packets to a connected client.
constexpr auto closePacketPause = std::chrono::milliseconds(300);

// The line said when the display went away under the host, after the orderly stop.
std::string lostDisplayLine() {
    const char* display = std::getenv("DISPLAY");
    return "druvel-host: the display went away (DISPLAY=" +
           std::string(display != nullptr && *display != '\0' ? display : "not set") + "); stopped";
}

bool displayReachable() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

// Reads typed lines on a thread of its own and posts each to the console queue. Ends at end of
// input or when stopped.
class TerminalReader {
public:
    TerminalReader(std::shared_ptr<platform::SerialQueue> queue, std::function<void(std::string)> onLine)
        : queue_(std::move(queue)), onLine_(std::move(onLine)) {
        if (pipe(wake_) != 0) {
            wake_[0] = wake_[1] = -1;
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~TerminalReader() {
        if (thread_.joinable()) {
            const char byte = 0;
            [[maybe_unused]] const auto written = write(wake_[1], &byte, 1);
            thread_.join();
        }
        for (const int fd : wake_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

private:
    void run() {
        std::string pending;
        char buffer[512];
        for (;;) {
            pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[1].revents != 0) {
                return;
            }
            const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
            if (count <= 0) {
                return; // end of input: the host keeps running without commands
            }
            pending.append(buffer, static_cast<std::size_t>(count));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                queue_->post([onLine = onLine_, line = pending.substr(0, end)] { onLine(line); });
                pending.erase(0, end + 1);
            }
        }
    }

    std::shared_ptr<platform::SerialQueue> queue_;
    std::function<void(std::string)> onLine_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

// Whether a start failed only because the keyring's unlock prompt was still unanswered at its
// deadline (the prompt is left up, and may still be answered).
bool unlockPromptStillUp(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const security::KeychainError& error) {
        return error.errorCase() == security::KeychainError::Case::unexpectedStatus &&
               error.status() == security::LibsecretSecItemApi::unlockPromptPending;
    } catch (...) {
        return false;
    }
}

int runConsole() {
    // Signals are read from a signal descriptor below; every thread made from here on inherits the
    // mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (!displayReachable()) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "druvel-host: no X display can be reached (DISPLAY=%s)\n",
                     display != nullptr && *display != '\0' ? display : "not set");
        return 1;
    }

    // Whichever connection to the display finds it broken (the watch's, the capture's, the input's)
    // counts the loss here, from its own thread; the wait below reads it.
    const int displayLost = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int stopSignalReader = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (displayLost < 0 || stopSignalReader < 0) {
        std::fprintf(stderr, "druvel-host: cannot wait for the stop signals: %s\n", std::strerror(errno));
        return 1;
    }
    const auto noticeLostDisplay = [displayLost] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(displayLost, &one, sizeof one);
    };
    std::optional<root::DisplayWatch> watch;
    try {
        watch.emplace(std::string(), noticeLostDisplay);
    } catch (const input::X11Error&) {
        std::fprintf(stderr, "%s\n", lostDisplayLine().c_str());
        return 1;
    }

    const hostcore::HostInfo hostInfo = host::makeHostDescription();
    const auto permissions = host::makeSystemPermissionProvider();
    const auto chainQueues = std::make_shared<root::PipelineChainQueues>();
    // The keyring's unlock prompt that a start stopped waiting for, answered at last: told from the
    // keyring's thread through a descriptor that the wait below reads.
    struct UnlockAnswer {
        std::mutex lock;
        std::exception_ptr failure;
        int ready = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ~UnlockAnswer() {
            if (ready >= 0) {
                close(ready);
            }
        }
    };
    const auto unlockAnswer = std::make_shared<UnlockAnswer>();
    root::HostCompositionOptions options;
    options.chainQueues = chainQueues;
    options.displayConnectionLost = noticeLostDisplay;
    options.identityUnlockAnswered = [unlockAnswer](std::exception_ptr failure) {
        {
            std::lock_guard hold(unlockAnswer->lock);
            unlockAnswer->failure = std::move(failure);
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(unlockAnswer->ready, &one, sizeof one);
    };
    std::shared_ptr<session::HostSessionController> controller;
    while (!controller) {
        std::exception_ptr failure;
        try {
            controller = root::makeHostSessionController(hostInfo, permissions, options);
            break;
        } catch (...) {
            failure = std::current_exception();
        }
        if (const auto line = session::unreadableIdentityLine(failure)) {
            std::fprintf(stderr, "%s\n", line->c_str());
            return 1;
        }
        std::fprintf(stderr, "druvel-host: %s\n",
                     uiqt::HostApplication::startupErrorText(session::errorText(failure)).c_str());
        if (!unlockPromptStillUp(failure) || unlockAnswer->ready < 0) {
            return 1;
        }
        // The prompt stays up: the host starts once it is answered with the password, and stops
        // when it is cancelled or a stop signal comes first.
        pollfd waits[2] = {{stopSignalReader, POLLIN, 0}, {unlockAnswer->ready, POLLIN, 0}};
        while (poll(waits, 2, -1) < 0 && errno == EINTR) {
        }
        if ((waits[1].revents & POLLIN) == 0) {
            return 1;
        }
        std::uint64_t count = 0;
        [[maybe_unused]] const auto taken = read(unlockAnswer->ready, &count, sizeof count);
        std::exception_ptr answered;
        {
            std::lock_guard hold(unlockAnswer->lock);
            answered = unlockAnswer->failure;
        }
        if (answered) {
            std::fprintf(stderr, "druvel-host: %s\n",
                         uiqt::HostApplication::startupErrorText(session::errorText(answered)).c_str());
            return 1;
        }
    }

    auto consoleQueue = std::make_shared<platform::AsioSerialQueue>("druvel.console");
    std::weak_ptr<session::HostSessionController> weak = controller;
    root::ConsoleFrontEnd::Controls controls;
    controls.openPairingWindow = [weak] {
        if (auto c = weak.lock()) {
            c->openPairingWindow();
        }
    };
    controls.regenerateCode = [weak] {
        if (auto c = weak.lock()) {
            c->regenerateCode();
        }
    };
    controls.closePairingWindow = [weak] {
        if (auto c = weak.lock()) {
            c->closePairingWindow();
        }
    };
    controls.resolveApproval = [weak](protocol::UUID id, bool allow) {
        if (auto c = weak.lock()) {
            c->resolveApproval(id, allow);
        }
    };
    // q stops the host the way SIGTERM does; the flag tells the stopping line why.
    auto quitTyped = std::make_shared<std::atomic<bool>>(false);
    controls.quit = [quitTyped] {
        quitTyped->store(true);
        kill(getpid(), SIGTERM);
    };
    auto console = std::make_shared<root::ConsoleFrontEnd>(
        std::move(controls), [](const std::string& line) { std::cout << line << std::endl; });

    // The handler runs on the controller queue: it copies the snapshot and posts, never waits.
    std::weak_ptr<platform::SerialQueue> weakConsoleQueue = consoleQueue;
    controller->setSnapshotHandler([weakConsoleQueue, console](const hostcore::HostSessionSnapshot& snapshot) {
        if (auto queue = weakConsoleQueue.lock()) {
            queue->post([console, snapshot] { console->show(snapshot); });
        }
    });
    controller->start();
    consoleQueue->post([] { std::cout << root::ConsoleFrontEnd::helpText() << std::endl; });
    auto reader = std::make_unique<TerminalReader>(consoleQueue,
                                                   [console](std::string line) { console->handleLine(line); });

    pollfd stops[2] = {{stopSignalReader, POLLIN, 0}, {displayLost, POLLIN, 0}};
    while (poll(stops, 2, -1) < 0 && errno == EINTR) {
    }
    const bool lostDisplay = (stops[1].revents & POLLIN) != 0;
    using StopCause = root::ConsoleFrontEnd::StopCause;
    StopCause cause{StopCause::Kind::displayLost};
    signalfd_siginfo received{};
    if (!lostDisplay && read(stopSignalReader, &received, sizeof received) == static_cast<ssize_t>(sizeof received)) {
        const int signal = static_cast<int>(received.ssi_signo);
        cause = signal == SIGTERM && quitTyped->load() ? StopCause{StopCause::Kind::quitTyped}
                                                       : StopCause{StopCause::Kind::signal, signal};
    }
    consoleQueue->post([cause] { std::cout << root::ConsoleFrontEnd::stoppingLine(cause) << std::endl; });
    reader.reset();
    watch.reset();

    bool peerConnected = false;
    controller->queue().runSync([&] {
        peerConnected = controller->sessionCount() > 0;
        controller->stop();
    });
    const bool pipelinesStopped = chainQueues->drain(pipelineStopLimit);
    if (peerConnected) {
        std::this_thread::sleep_for(closePacketPause);
    }
    controller->setSnapshotHandler(nullptr);
    controller->queue().runSync([] {});
    consoleQueue->runSync([] {});
    std::cout << "Stopped." << std::endl;
    const int status = lostDisplay ? 1 : 0;
    if (lostDisplay) {
        std::fprintf(stderr, "%s\n", lostDisplayLine().c_str());
    }
    if (!pipelinesStopped) {
        // A pipeline did not stop in time; its thread would hold the process forever.
        std::fprintf(stderr, "druvel-host: a video pipeline did not stop in time\n");
        std::fflush(nullptr);
        std::_Exit(status);
    }
    controller.reset();
    consoleQueue.reset();
    return status;
}

// The line printed when no display can be reached, or none when one can.
std::optional<std::string> missingDisplay() {
    if (displayReachable()) {
        return std::nullopt;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return "druvel-host: no graphical display available (DISPLAY is not set)";
    }
    return "druvel-host: no graphical display available (DISPLAY=" + std::string(display) + " cannot be reached)";
}

// Qt ends the process with exit(1), on this thread and from within its event loop, as soon as it
// finds its own connection to the display broken; no hook of Qt's runs before that. exit() destroys
// the calling thread's thread_local objects before it runs any atexit handler or static destructor,
// so this one's destructor is where the orderly stop still runs with every object alive.
struct StopWhenTheLoopExits {
    std::function<void()> stop;
    ~StopWhenTheLoopExits() {
        if (auto run = std::exchange(stop, nullptr)) {
            run();
        }
    }
};
thread_local StopWhenTheLoopExits stopWhenTheLoopExits;

// When Xlib is the first to find the display connection broken (see uiqt/XlibIOErrors.h), the host
// ends here instead of in Xlib's default with its two lines: on the main thread, the same orderly
// stop as after Qt's own finding, which says the host's line; anywhere else, or before the host was
// built, the line alone.
std::thread::id mainThread;

[[noreturn]] void endOnBrokenXlibConnection() {
    if (std::this_thread::get_id() == mainThread) {
        if (auto stop = std::exchange(stopWhenTheLoopExits.stop, nullptr)) {
            stop(); // ends the process with the line once the display is gone
        }
    }
    std::fprintf(stderr, "%s\n", lostDisplayLine().c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

bool qtDisplayConnectionBroken() {
    auto* x11 = qApp != nullptr ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr && x11->connection() != nullptr && xcb_connection_has_error(x11->connection()) != 0;
}

// Qt's own warning about its broken display connection is dropped: the host says it in its line.
QtMessageHandler qtMessageHandler = nullptr;
void dropBrokenConnectionWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"))) {
        return;
    }
    qtMessageHandler(type, context, message);
}

int runTray(int argc, char** argv, bool runningTests) {
    // Qt shares the X display of the capture and input backends; a platform chosen by the caller
    // (offscreen for tests) is taken as it is.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr || *platform == '\0') {
        if (auto line = missingDisplay()) {
            std::fprintf(stderr, "%s\n", line->c_str());
            return 1;
        }
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    signal(SIGPIPE, SIG_IGN);
    // Qt's own event loop, not GLib's: libatspi attaches its direct connections to applications to
    // GLib's default main context whatever context it was given, so a Qt loop running that context
    // would dispatch them on this thread while the text-focus thread uses them (a crash in libdbus).
    setenv("QT_NO_GLIB", "1", 1);
    qtMessageHandler = qInstallMessageHandler(dropBrokenConnectionWarning);
    QApplication application(argc, argv);
    mainThread = std::this_thread::get_id();
    uiqt::endOnBrokenXlibConnections(&endOnBrokenXlibConnection);
    uiqt::ensureInterfaceFont();

    // Under a test harness nothing is stored: the settings live in memory.
    std::shared_ptr<platform::PreferencesStore> defaults;
    if (runningTests) {
        defaults = std::make_shared<platform::InMemoryPreferencesStore>();
    } else {
        defaults = std::make_shared<platform::JsonFilePreferencesStore>(platform::JsonFilePreferencesStore::defaultPath());
    }
    const auto chainQueues = std::make_shared<root::PipelineChainQueues>();
    bool pipelinesStopped = true;
    // The capture and the input report a broken display connection from their own threads; the
    // application hears of it on the main thread.
    auto lostDisplayTarget = std::make_shared<uiqt::HostApplication*>(nullptr);
    const auto noticeLostDisplay = [lostDisplayTarget] {
        QMetaObject::invokeMethod(
            qApp,
            [lostDisplayTarget] {
                if (*lostDisplayTarget != nullptr) {
                    (*lostDisplayTarget)->displayWentAway();
                }
            },
            Qt::QueuedConnection);
    };

    uiqt::HostApplication::Options options;
    options.runningTests = runningTests;
    options.makePermissionProvider = [] { return host::makeSystemPermissionProvider(); };
    options.makeController = [&](const std::shared_ptr<hostcore::PermissionProviding>& permissions) {
        const hostcore::HostInfo hostInfo = host::makeHostDescription();
        root::HostCompositionOptions composition;
        composition.chainQueues = chainQueues;
        composition.preferences = defaults;
        composition.displayConnectionLost = noticeLostDisplay;
        // What the host found as it was built or later, told to the model on the main thread (the
        // application exists by the time the loop runs this): the paired devices' list unreadable
        // (the notice in the menu and the paired devices' window), the preferences file unreadable
        // (the notice in the menu and the settings window), no mDNS daemon and the daemon reached
        // again (the menu's status).
        const auto tellModel = [lostDisplayTarget](void (ui::HostAppModel::*tell)()) {
            return [lostDisplayTarget, tell] {
                QMetaObject::invokeMethod(
                    qApp,
                    [lostDisplayTarget, tell] {
                        if (*lostDisplayTarget != nullptr) {
                            ((*(*lostDisplayTarget)->model()).*tell)();
                        }
                    },
                    Qt::QueuedConnection);
            };
        };
        // The keyring's unlock prompt that this start stopped waiting for, answered at last: the
        // start made again, or the failed start saying that the unlock was cancelled.
        composition.identityUnlockAnswered = [lostDisplayTarget](std::exception_ptr failure) {
            QMetaObject::invokeMethod(
                qApp,
                [lostDisplayTarget, failure] {
                    if (*lostDisplayTarget != nullptr) {
                        (*lostDisplayTarget)->keyringUnlockAnswered(failure);
                    }
                },
                Qt::QueuedConnection);
        };
        composition.pairedDevicesSetAside = tellModel(&ui::HostAppModel::pairedDevicesSetAside);
        composition.preferencesSetAside = tellModel(&ui::HostAppModel::preferencesSetAside);
        composition.mdnsDaemonUnreachable = tellModel(&ui::HostAppModel::mdnsDaemonUnreachable);
        composition.mdnsDaemonReachable = tellModel(&ui::HostAppModel::mdnsDaemonReachable);
        auto announcer = std::make_shared<std::shared_ptr<hostcore::HostAddressAnnouncing>>();
        composition.inspect = [announcer](const hostcore::HostSessionDependencies& deps,
                                          const transport::TransportConfiguration&) {
            *announcer = deps.addressAnnouncer;
        };
        uiqt::HostControllerParts parts;
        parts.controller = std::make_shared<ui::SessionControllerPort>(
            root::makeHostSessionController(hostInfo, permissions, std::move(composition)));
        parts.hostName = hostInfo.hostName;
        parts.drainPipelines = [chainQueues, &pipelinesStopped] {
            pipelinesStopped = chainQueues->drain(pipelineStopLimit);
        };
        parts.announcer = [announcer] { return announcer->get(); };
        return parts;
    };
    options.defaults = defaults;
    options.computerName = host::makeHostDescription().hostName;
    options.makeSettingsModel = [defaults] {
        ui::XdgAutostartLoginItem::Options login;
        login.configHome = ui::XdgAutostartLoginItem::configHomeFromEnvironment().value_or(
            platform::JsonFilePreferencesStore::defaultPath().parent_path().parent_path());
        login.executablePath = &ui::XdgAutostartLoginItem::currentExecutable;
        login.openFolder = [](const std::filesystem::path& folder) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
        };
        return std::make_shared<ui::SettingsMacModel>(std::make_shared<ui::XdgAutostartLoginItem>(std::move(login)),
                                                      std::make_shared<ui::SettingsStorePreferences>(defaults));
    };
    options.dates = std::make_shared<ui::IcuPeerDateText>();
    const host::ApplicationBundle bundle = host::ApplicationBundle::main();
    nlohmann::json info = nlohmann::json::object();
    if (bundle.shortVersion) {
        info["CFBundleShortVersionString"] = *bundle.shortVersion;
    }
    if (bundle.buildVersion) {
        info["CFBundleVersion"] = *bundle.buildVersion;
    }
    options.versionText = ui::appVersionText(info);
    options.exec = [argv] {
        std::fflush(nullptr);
        execv("/proc/self/exe", argv);
    };
    // The reason the host must not run, in a window too when there is a display to show it on.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        options.showStopMessage = [](const std::string& message) {
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Druvel"), QString::fromStdString(message),
                            QMessageBox::Ok);
            box.setTextFormat(Qt::PlainText);
            // Qt's own button text would be English: no translation of Qt is loaded.
            box.button(QMessageBox::Ok)->setText(QStringLiteral("好"));
            box.exec();
        };
    }
    ui::XdgAutostartLoginItem::Options loginItem;
    loginItem.configHome = ui::XdgAutostartLoginItem::configHomeFromEnvironment().value_or(
        platform::JsonFilePreferencesStore::defaultPath().parent_path().parent_path());
    options.loginItemEntry = ui::XdgAutostartLoginItem(std::move(loginItem)).entryPath();
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        options.home = home;
    }
    options.endAfterLostDisplay = [] {
        std::fprintf(stderr, "%s\n", lostDisplayLine().c_str());
        std::fflush(nullptr);
        std::_Exit(1);
    };

    auto host = std::make_unique<uiqt::HostApplication>(std::move(options));
    *lostDisplayTarget = host.get();
    host->install(application);
    uiqt::StopSignalNotifier signalNotifier([](int signalNumber) {
        std::fprintf(stderr, "druvel-host: stopping (%s)\n", strsignal(signalNumber));
        QCoreApplication::exit(0); // not quit(): the fallback window refuses to close
    });
    stopWhenTheLoopExits.stop = [&host] {
        if (qtDisplayConnectionBroken()) {
            host->displayWentAway();
        }
    };
    const int status = QApplication::exec();
    stopWhenTheLoopExits.stop = nullptr;
    *lostDisplayTarget = nullptr;
    host.reset();
    if (!pipelinesStopped) {
        // A pipeline did not stop in time; its thread would hold the process forever.
        std::fprintf(stderr, "druvel-host: a video pipeline did not stop in time\n");
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

constexpr const char* usageText =
    "usage: druvel-host [--console] [--verbose]\n"
    "\n"
    "Lets a paired iPhone see and control this computer's X11 desktop.\n"
    "\n"
    "  --console   run with a terminal front end instead of the tray (type h and Enter for its commands)\n"
    "  --verbose   also print the components' info lines on standard error\n"
    "  --help      print this text and exit\n";

} // namespace

int main(int argc, char** argv) {
    bool console = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--help" || argument == "-h") {
            std::fputs(usageText, stdout);
            return 0;
        }
        if (argument == "--console") {
            console = true;
        } else if (argument == "--verbose") {
            // The components' info lines on standard error too; by default only their errors,
            // since every event line is already in the console's output and the windows.
            platform::setStandardErrorLogVerbose(true);
        } else {
            std::fprintf(stderr, "druvel-host: unknown option %s\n%s", argv[i], usageText);
            return 2;
        }
    }
    const bool runningTests = root::isRunningTests();
    // Under a test harness no file is written, so no lock either.
    std::optional<root::SingleInstanceLock> lock;
    if (!runningTests) {
        const auto path = root::SingleInstanceLock::defaultPath();
        try {
            lock = root::SingleInstanceLock::acquire(path);
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "druvel-host: %s\n", error.what());
            return 1;
        }
        if (!lock) {
            std::fprintf(stderr, "%s\n", root::SingleInstanceLock::heldMessage(path).c_str());
            return 1;
        }
    }
    return console ? runConsole() : runTray(argc, argv, runningTests);
}
