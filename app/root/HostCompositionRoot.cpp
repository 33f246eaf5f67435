// The composition root: the one place where the host's services are built and joined, in a fixed
// order. Only reading the identity can fail; when it does, nothing after it is built and the
// identity store's error reaches the caller unchanged. Every X11 service that cannot reach what it
// needs (no XTEST, no XFIXES, ...) is replaced by an honest stand-in that claims nothing, so the
// host still starts and reports through its permissions what it cannot do.

#include "app/root/HostCompositionRoot.h"

#include "app/addresses/HostAddressAnnouncer.h"
#include "app/addresses/NetlinkHostAddressMonitor.h"
#include "app/addresses/SystemInterfaceAddressListing.h"
#include "app/clipboard/ClipboardSystemPasteboard.h"
#include "app/clipboard/HostClipboardService.h"
#include "app/host/LinuxHostServices.h"
#include "app/input/CGEventInputInjector.h"
#include "app/input/EventSource.h"
#include "app/input/KeyRepeatSettingsProviding.h"
#include "app/input/MacCursorMonitor.h"
#include "app/input/RandrDisplayBounds.h"
#include "app/input/SystemTextFocusMonitor.h"
#include "app/input/XFixesCursorReader.h"
#include "app/input/XTestEventPosterBackend.h"
#include "app/input/XcbConnection.h"
#include "app/input/XkbLayoutNotifier.h"
#include "app/media/MediaHostClock.h"
#include "app/media/SoftwareVideoEncoder.h"
#include "app/media/X11CaptureSource.h"
#include "app/media/X265Backend.h"
#include "app/root/UDPHostTransportListening.h"
#include "app/streaming/DefaultStreamPipeline.h"
#include "app/streaming/DispatchPipelineScheduler.h"
#include "app/streaming/PipelineExecution.h"
#include "app/streaming/StreamPlanner.h"
#include "hostcore/DispatchSessionScheduler.h"
#include "platform/AsioSerialQueue.h"
#include "platform/Date.h"
#include "platform/JsonFilePreferencesStore.h"
#include "platform/LogSink.h"
#include "hostcore/StoredSettingsHostPreferences.h"
#include "protocol/BinaryMessageCodec.h"
#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "security/ContinuousMonotonicClock.h"
#include "security/DefaultPairingCodeIssuer.h"
#include "security/DefaultPairingFactory.h"
#include "security/KeychainError.h"
#include "security/KeychainIdentityStore.h"
#include "security/KeychainPairedPeerStore.h"
#include "security/LibsecretSecItemApi.h"
#include "security/SecItemKeychainStorage.h"
#include "security/SystemSecureRandomSource.h"
#include "transport/AvahiServiceAdvertiser.h"
#include "transport/EphemeralKeyMemory.h"
#include "transport/RawMonotonicClock.h"
#include "transport/SerialQueueTransportExecutor.h"
#include "transport/UDPTransportListener.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace druvel::root {
namespace {

// The pairing code issuer's window, lockout and failures before lockout.
constexpr std::int64_t pairingWindowSeconds = 120;
constexpr std::int64_t pairingLockoutSeconds = 300;
constexpr std::int64_t pairingMaxFailures = 5;
// An unpaired session may live this long, microseconds.
constexpr std::uint64_t unpairedSessionTimeout = 125'000'000;

// The event lines of stored data that could not be read and was set aside.
std::string unreadablePairedDevicesEvent(const std::string& keptAs) {
    return "無法讀取已配對裝置清單：原本的資料已另存為「" + keptAs + "」，之前配對過的 iPhone 需要重新配對。";
}
// Whatever the old values were (they cannot be read), clipboard sync is on again: said outright.
std::string unreadablePreferencesEvent(const std::string& movedTo) {
    return "無法讀取偏好設定檔：原本的檔案已改名為「" + movedTo + "」，設定回到預設值，剪貼簿同步已開啟。";
}

// The event lines of an mDNS daemon that cannot be reached, and of one reached again: what it
// means to the person.
constexpr const char* mdnsDaemonUnreachableEvent =
    "找不到 mDNS 服務（avahi-daemon 未執行）：iPhone 無法自動找到這台電腦，請啟動 avahi-daemon。";
constexpr const char* mdnsDaemonReachableEvent = "已連上 mDNS 服務（avahi-daemon）：iPhone 現在可以自動找到這台電腦。";

// Tells the controller and the interface when the advertiser cannot reach the mDNS daemon, and when
// it reaches it again. The advertiser may find the first in its constructor, before the controller
// exists, or later on Avahi's thread, so what it found waits here until the controller is there: a
// daemon reached again by then leaves nothing to tell. Afterwards each change is told, in the
// order the advertiser found them, by whichever thread tells at the time, with the lock released.
class MdnsDaemonNotice {
public:
    MdnsDaemonNotice(std::function<void()> tellUnreachable, std::function<void()> tellReachable)
        : tellUnreachable_(std::move(tellUnreachable)), tellReachable_(std::move(tellReachable)) {}

    void unreachable(const std::string& line) { found({false, line}); }
    void reachable(const std::string& line) { found({true, line}); }
    void attach(const std::shared_ptr<session::HostSessionController>& controller) {
        std::unique_lock guard(lock_);
        controller_ = controller;
        attached_ = true;
        tell(guard);
    }

private:
    struct Change {
        bool reachable = false;
        std::string line;
    };

    void found(Change change) {
        std::unique_lock guard(lock_);
        if (!attached_) {
            // Only the last unreachable daemon is worth telling at the start.
            waiting_.clear();
            if (!change.reachable) {
                waiting_.push_back(std::move(change));
            }
            return;
        }
        waiting_.push_back(std::move(change));
        tell(guard);
    }

    // Tells the waiting changes in order, one at a time with the lock released; a change found
    // meanwhile is told by the thread already telling.
    void tell(std::unique_lock<std::mutex>& guard) {
        if (telling_) {
            return;
        }
        telling_ = true;
        while (!waiting_.empty()) {
            Change change = std::move(waiting_.front());
            waiting_.pop_front();
            const auto controller = controller_.lock();
            guard.unlock();
            const auto& tellInterface = change.reachable ? tellReachable_ : tellUnreachable_;
            if (tellInterface) {
                tellInterface();
            }
            if (controller && change.reachable) {
                controller->reportRecovery(mdnsDaemonReachableEvent, std::move(change.line));
            } else if (controller) {
                controller->reportProblem(mdnsDaemonUnreachableEvent, std::move(change.line));
            }
            guard.lock();
        }
        telling_ = false;
    }

    const std::function<void()> tellUnreachable_;
    const std::function<void()> tellReachable_;
    std::mutex lock_;
    std::deque<Change> waiting_;
    bool attached_ = false;
    bool telling_ = false;
    std::weak_ptr<session::HostSessionController> controller_;
};

// The event poster when the X server offers no XTEST: nothing is posted and the pointer cannot be
// read. The permission provider reports input posting as not granted in that case.
class UnavailableEventPosterBackend final : public input::EventPosterBackend {
public:
    void deliver(const input::SyntheticEvent&) override {}
    std::optional<protocol::DisplayPoint> currentPointerLocation() override { return std::nullopt; }
};

// The cursor reader when the X server offers no XFIXES or RANDR: every read fails, so the monitor
// reports shapes unavailable and the host draws the cursor into the video instead.
class UnavailableCursorReader final : public input::CursorSystemReading {
public:
    std::optional<protocol::DisplayPoint> cursorLocation() override { return std::nullopt; }
    protocol::DisplayRect displayBounds(protocol::DisplayID) override { return {}; }
    bool isCursorVisible() override { return true; }
    std::optional<std::int64_t> cursorSeed() override { return std::nullopt; }
    std::optional<input::CursorImageSnapshot> cursorImage(double) override { return std::nullopt; }
};

void warn(std::string_view what, const input::X11Error& error) {
    std::cerr << "druvel: " << what << ": " << error.description() << '\n';
}

std::shared_ptr<hostcore::InputInjecting> makeInjector(const std::function<void()>& connectionLost) {
    std::shared_ptr<input::EventPosterBackend> backend;
    try {
        backend = std::make_shared<input::XTestEventPosterBackend>(std::string(), connectionLost);
    } catch (const input::X11Error& error) {
        warn("input injection is unavailable", error);
        backend = std::make_shared<UnavailableEventPosterBackend>();
    }
    std::shared_ptr<input::RandrDisplayBounds> bounds;
    try {
        bounds = std::make_shared<input::RandrDisplayBounds>();
    } catch (const input::X11Error& error) {
        warn("display bounds are unavailable", error);
    }
    std::shared_ptr<input::XkbLayoutNotifier> layoutNotifier;
    try {
        layoutNotifier = std::make_shared<input::XkbLayoutNotifier>(std::string(), connectionLost);
    } catch (const input::X11Error& error) {
        warn("keyboard layout changes are not followed", error);
    }

    input::InputInjectionEngine::Dependencies deps;
    deps.poster = std::make_shared<input::HIDEventPoster>(std::move(backend));
    deps.eventSource = std::make_shared<input::SyntheticEventSource>();
    if (bounds) {
        deps.displayBounds = [bounds](protocol::DisplayID display) { return bounds->bounds(display); };
    } else {
        deps.displayBounds = [](protocol::DisplayID) -> std::optional<protocol::DisplayRect> { return std::nullopt; };
    }
    deps.now = [] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
    deps.keyRepeat = std::make_shared<input::XServerKeyRepeatSettings>();
    auto queue = std::make_shared<platform::AsioSerialQueue>(input::CGEventInputInjector::queueLabel);
    return std::make_shared<input::CGEventInputInjector>(std::move(deps), std::move(queue), std::move(layoutNotifier));
}

std::shared_ptr<hostcore::CursorMonitoring> makeCursorMonitor() {
    std::shared_ptr<input::CursorSystemReading> reader;
    try {
        reader = std::make_shared<input::XFixesCursorReader>();
    } catch (const input::X11Error& error) {
        warn("the cursor cannot be read; it is drawn into the video", error);
        reader = std::make_shared<UnavailableCursorReader>();
    }
    return std::make_shared<input::MacCursorMonitor>(std::make_shared<platform::AsioSerialQueue>("cursor.monitor"),
                                                     std::move(reader),
                                                     std::make_shared<input::MacCursorMonitor::HostClock>(),
                                                     /*usesTimer=*/true);
}

// Log lines of the stream pipeline, through the standard-error log of their category ("stream",
// "detail"): errors always, info lines only when verbose.
void pipelineLog(streaming::PipelineLogLevel level, std::string_view category, const std::string& text) {
    const platform::LogLevel mapped = level == streaming::PipelineLogLevel::error ? platform::LogLevel::error
                                      : level == streaming::PipelineLogLevel::info ? platform::LogLevel::info
                                                                                   : platform::LogLevel::debug;
    platform::standardErrorLog(category)(mapped, text);
}

// What every new pipeline shares: the permission provider, the host clock, the scheduler, the
// threads of the chains and the report of a broken display connection.
struct DefaultStreamPipelineServices {
    std::shared_ptr<hostcore::PermissionProviding> permissions;
    std::shared_ptr<protocol::MonotonicClock> clock;
    std::shared_ptr<streaming::DispatchPipelineScheduler> scheduler;
    std::shared_ptr<streaming::ThreadedPipelineExecution> execution;
    std::function<void()> displayConnectionLost;
};

// A new pipeline for an active session: the default pipeline settings, X11 capture on the layer's
// queue (allowed while the screen can be read) and the software encoder for the negotiated codec.
std::shared_ptr<hostcore::HostStreamPipeline> makeDefaultStreamPipeline(const DefaultStreamPipelineServices& services) {
    std::weak_ptr<hostcore::PermissionProviding> weakPermissions = services.permissions;
    auto capture = [weakPermissions, lost = services.displayConnectionLost](
                       protocol::StreamLayer, std::shared_ptr<platform::SerialQueue> queue) {
        auto canCapture = [weakPermissions] {
            const auto provider = weakPermissions.lock();
            return provider && provider->state().contains(protocol::HostPermissionState::screenRecording);
        };
        return media::X11CaptureSource::make(std::move(queue), {}, canCapture, media::standardErrorLog("capture"),
                                             lost);
    };
    // The most a layer's plan may ask of its encoder: the refinement boost's ceiling, twice the
    // plan's maximum rate (HEVC sessions open with room for it).
    auto peak = [](const hostcore::EncoderConfiguration& c) {
        const auto maximum = streaming::StreamPlanner::bitrateLimits(c.codec, c.size, c.frameRate).maximum;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(2ull * maximum, 0xFFFF'FFFFull));
    };
    auto encoder = [peak](protocol::StreamLayer) {
        return media::SoftwareVideoEncoder::make(std::make_shared<media::LibraryEncoderBackend>(peak));
    };
    return std::make_shared<streaming::DefaultStreamPipeline>(streaming::StreamPipelineSettings{}, capture, encoder,
                                                              services.clock, services.scheduler, services.execution,
                                                              pipelineLog);
}

} // namespace

transport::TransportConfiguration hostTransportConfiguration() {
    transport::TransportConfiguration configuration;
    configuration.unpairedSessionTimeout = unpairedSessionTimeout;
    return configuration;
}

std::shared_ptr<session::HostSessionController> makeHostSessionController(
    hostcore::HostInfo hostInfo, std::shared_ptr<hostcore::PermissionProviding> permissions,
    HostCompositionOptions options) {
    const auto record = [&options](std::string_view step) {
        if (options.recordStep) {
            options.recordStep(step);
        }
    };
    const auto makeItemApi = [&options](bool mayAskToUnlock) -> std::shared_ptr<security::SecItemApi> {
        if (options.makeItemApi) {
            return options.makeItemApi(mayAskToUnlock);
        }
        security::LibsecretSecItemApi::Options apiOptions;
        apiOptions.mayAskToUnlock = mayAskToUnlock;
        if (mayAskToUnlock && options.identityUnlockAnswered) {
            apiOptions.lateUnlockAnswer = [told = options.identityUnlockAnswered](std::int32_t status) {
                told(status == security::secItemStatus::success
                         ? std::exception_ptr()
                         : std::make_exception_ptr(security::KeychainError::unexpectedStatus(status)));
            };
        }
        return std::make_shared<security::LibsecretSecItemApi>(apiOptions);
    };

    hostcore::HostSessionDependencies deps;
    deps.hostInfo = std::move(hostInfo);
    deps.permissions = std::move(permissions);

    // 1. Identity: the only step that may throw. The store and its storage are local, so a failure
    // leaves nothing behind.
    std::shared_ptr<security::HandshakeFactory> handshakeFactory;
    {
        auto storage = std::make_shared<security::SecItemKeychainStorage>(
            makeItemApi(/*mayAskToUnlock=*/true), security::SecItemKeychainStorage::Mode::automatic);
        security::KeychainIdentityStore identityStore(security::KeychainIdentityStore::defaultService,
                                                      security::KeychainIdentityStore::defaultAccount, storage);
        deps.identity = identityStore.identity();
        handshakeFactory = identityStore.handshakeFactory();
    }
    record(steps::identity);

    // 2. Paired peers, on a storage of their own that never asks to unlock: also the listener's
    // authorizer of IK initiators.
    auto peerStorage = std::make_shared<security::SecItemKeychainStorage>(
        makeItemApi(/*mayAskToUnlock=*/false), security::SecItemKeychainStorage::Mode::automatic);
    auto peerStore = std::make_shared<security::KeychainPairedPeerStore>(
        security::KeychainPairedPeerStore::defaultService, security::KeychainPairedPeerStore::defaultAccount,
        std::move(peerStorage));
    deps.peerStore = peerStore;
    record(steps::peerStore);

    // 3. Transport configuration.
    const transport::TransportConfiguration configuration = hostTransportConfiguration();
    record(steps::transportConfiguration);

    // 4. Codecs (stateless).
    auto messageCodec = std::make_shared<protocol::BinaryMessageCodec>();
    auto metadataCodec = std::make_shared<protocol::BinaryVideoFrameMetadataCodec>();
    record(steps::codecs);

    // 5. Transport executor on its own Asio queue and the transport clock.
    auto executor = std::make_shared<transport::SerialQueueTransportExecutor>(
        "druvel.transport.host", std::make_shared<transport::RawMonotonicClock>());
    record(steps::transportExecutor);

    // 6. Listener: binds nothing until the controller starts it.
    // Without the mDNS daemon phones cannot find the host by themselves: said in the event log, in
    // the place of the advertiser's line on standard error, each time the daemon goes away, and
    // again when it is reached.
    const auto mdnsNotice =
        std::make_shared<MdnsDaemonNotice>(options.mdnsDaemonUnreachable, options.mdnsDaemonReachable);
    auto advertiser = options.makeAdvertiser
                          ? options.makeAdvertiser()
                          : std::make_shared<transport::AvahiServiceAdvertiser>(
                                transport::AvahiServiceAdvertiser::Log(),
                                [mdnsNotice](const std::string& line) { mdnsNotice->unreachable(line); },
                                [mdnsNotice](const std::string& line) { mdnsNotice->reachable(line); });
    // A port held by another program is tried again on a queue of the listener's own, each time
    // with a new listener over the same services, and the same memory of answered first messages.
    auto answeredKeys = std::make_shared<transport::EphemeralKeyMemory>();
    auto listening = std::make_shared<UDPHostTransportListening>(
        [handshakeFactory, peerStore, messageCodec, metadataCodec, hostName = deps.hostInfo.hostName, configuration,
         executor, advertiser, answeredKeys] {
            return std::make_shared<transport::UDPTransportListener>(
                handshakeFactory, peerStore, messageCodec, metadataCodec, hostName, configuration,
                transport::NetworkServiceClass::interactiveVideo, executor, advertiser, answeredKeys);
        },
        std::make_shared<platform::AsioSerialQueue>("druvel.listen.retry"));
    deps.listener = listening;
    record(steps::listener);

    // 7. Pairing code issuer on the pairing clock, which keeps counting through sleep.
    deps.codeIssuer = std::make_shared<security::DefaultPairingCodeIssuer>(
        std::make_shared<security::ContinuousMonotonicClock>(), std::make_shared<security::SystemSecureRandomSource>(),
        pairingWindowSeconds, pairingLockoutSeconds, pairingMaxFailures);
    record(steps::codeIssuer);

    // 8. Pairing factory.
    deps.pairingFactory = std::make_shared<security::DefaultPairingFactory>(
        std::make_shared<security::SystemSecureRandomSource>(), [] { return platform::Date::now(); });
    record(steps::pairingFactory);

    // 9. Input injector: XTest events on the injector's queue, keys following the XKB layout.
    deps.injector = makeInjector(options.displayConnectionLost);
    record(steps::injector);

    // 10. Cursor monitor over XFixes, ticking on its own queue.
    deps.cursorMonitor = makeCursorMonitor();
    record(steps::cursorMonitor);

    // 11. Text-focus monitor: AT-SPI2 when the accessibility bus answers in time, else a monitor
    // that reports nothing (said once in the log).
    deps.textFocusMonitor = input::makeSystemTextFocusMonitor();
    record(steps::textFocusMonitor);

    // 12. Display provider.
    deps.displays = host::makeSystemDisplayProvider();
    record(steps::displays);

    // 13. Display-wake assertion, not held.
    deps.wakeAssertion = host::makeDisplayWakeAssertion();
    record(steps::wakeAssertion);

    // 14. Timers, the host clock (the capture timestamps' clock) and the pipeline factory.
    deps.scheduler = std::make_shared<hostcore::DispatchSessionScheduler>();
    deps.hostClock = std::make_shared<media::MediaHostClock>();
    deps.makePipeline = [services = DefaultStreamPipelineServices{deps.permissions, deps.hostClock,
                                                                  std::make_shared<streaming::DispatchPipelineScheduler>(),
                                                                  std::make_shared<streaming::ThreadedPipelineExecution>(),
                                                                  options.displayConnectionLost}] {
        return makeDefaultStreamPipeline(services);
    };
    record(steps::timersAndClock);

    // 15. Tuning.
    deps.tuning = options.tuning.value_or(hostcore::HostSessionTuning{});
    record(steps::tuning);

    // 16. Clipboard: one sync per active session over the CLIPBOARD selection, pasting on receipt
    // through the injector.
    deps.clipboard = appclipboard::makeHostClipboardService(
        [] { return appclipboard::makeGeneralPasteboard(); }, deps.injector,
        std::make_shared<transport::RawMonotonicClock>());
    record(steps::clipboard);

    // 17. Address announcer: starts at once (its first refresh and its path monitor).
    addresses::HostAddressAnnouncer::Services announcerServices;
    announcerServices.queue = std::make_shared<platform::AsioSerialQueue>("druvel.announce");
    announcerServices.resolveQueue = std::make_shared<platform::AsioSerialQueue>("druvel.announce.resolve");
    announcerServices.listing = std::make_shared<addresses::SystemInterfaceAddressListing>();
    announcerServices.resolver = std::make_shared<addresses::GetnameinfoReverseResolver>();
    announcerServices.monitor = std::make_shared<addresses::NetlinkHostAddressMonitor>();
    announcerServices.scheduler = std::make_shared<hostcore::DispatchSessionScheduler>();
    announcerServices.clock = std::make_shared<media::MediaHostClock>();
    // No log given: the announcer writes to its own category, "announce".
    deps.addressAnnouncer = addresses::HostAddressAnnouncer::make(std::move(announcerServices));
    record(steps::addressAnnouncer);

    // 18. The record, and the controller that owns it from here on.
    if (options.inspect) {
        options.inspect(deps, configuration);
    }
    auto chainQueues = options.chainQueues ? options.chainQueues : std::make_shared<PipelineChainQueues>();
    const std::shared_ptr<platform::PreferencesStore> preferences =
        options.preferences ? options.preferences
                            : std::make_shared<platform::JsonFilePreferencesStore>(
                                  platform::JsonFilePreferencesStore::defaultPath());
    const auto settings = std::make_shared<hostcore::StoredSettingsHostPreferences>(preferences);
    auto controller = session::HostSessionController::make(
        std::move(deps), std::make_shared<platform::AsioSerialQueue>("druvel.session"), settings,
        [chainQueues](std::string label) { return chainQueues->make(std::move(label)); });

    // A retry that bound the port, after the start found it held by another program: said once, as
    // a start that listens at once says it.
    std::weak_ptr<session::HostSessionController> weak = controller;
    listening->setListeningHandler([weak](std::uint16_t port) {
        if (const auto c = weak.lock()) {
            c->listenerBoundLate(port);
        }
    });

    // Stored data found unreadable and set aside (whenever it is first read) is told once, in the
    // event log and on standard error, and to whoever shows it on screen.
    peerStore->setUnreadableListHandler([weak, setAside = options.pairedDevicesSetAside](const std::string& keptAs) {
        if (setAside) {
            setAside();
        }
        if (const auto c = weak.lock()) {
            c->reportProblem(unreadablePairedDevicesEvent(keptAs),
                             "the list of paired devices in the keyring could not be read; it was kept as \"" +
                                 keptAs + "\" (service " + security::KeychainPairedPeerStore::defaultService +
                                 ") and the host goes on with an empty list: phones must pair again");
        }
    });
    if (const auto file = std::dynamic_pointer_cast<platform::JsonFilePreferencesStore>(preferences)) {
        file->setSetAsideHandler([weak, setAside = options.preferencesSetAside](const std::filesystem::path& movedTo) {
            if (setAside) {
                setAside();
            }
            if (const auto c = weak.lock()) {
                c->reportProblem(unreadablePreferencesEvent(movedTo.string()),
                                 "the preferences file could not be read; it was moved to " + movedTo.string() +
                                     " and the settings start again from their defaults");
            }
        });
    }
    mdnsNotice->attach(controller);
    // Read once now, so that a settings file found unreadable is told at start, not at the first
    // connection.
    settings->clipboardSyncEnabled();
    record(steps::controller);
    return controller;
}

} // namespace druvel::root
