#pragma once

#include "app/root/PipelineChainQueues.h"
#include "app/session/HostSessionController.h"
#include "hostcore/HostInfo.h"
#include "hostcore/HostSessionDependencies.h"
#include "hostcore/HostSessionTuning.h"
#include "hostcore/PermissionProviding.h"
#include "security/SecItemApi.h"
#include "platform/PreferencesStore.h"
#include "transport/ServiceAdvertiser.h"
#include "transport/TransportConfiguration.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace druvel::root {

// What a caller may change in how the host is built. Left default, it builds the production host.
struct HostCompositionOptions {
    // Replaces the controller's tuning defaults (tests bind port 0).
    std::optional<hostcore::HostSessionTuning> tuning;
    // Called with the name of each building step as it completes, in order.
    std::function<void(std::string_view step)> recordStep;
    // Makes the keyring item API of one storage: the identity's may ask to unlock the keyring, the
    // paired devices' never does. Default: the Secret Service through libsecret.
    std::function<std::shared_ptr<security::SecItemApi>(bool mayAskToUnlock)> makeItemApi;
    // Told, from a thread of the keyring's, how the keyring's unlock prompt was answered at last
    // after the identity's start stopped waiting for it (that start failed with the keyring's
    // "prompt still up" status, and the prompt was left up): no failure when the keyring is now
    // unlocked, so that the host built again now starts without a prompt; else the failure (the
    // unlock was cancelled). Told for each start that stopped waiting for the same prompt. Only for
    // the default item API; may be empty.
    std::function<void(std::exception_ptr failure)> identityUnlockAnswered;
    // Makes the listener's service advertiser. Default: Avahi.
    std::function<std::shared_ptr<transport::ServiceAdvertiser>()> makeAdvertiser;
    // Where the sessions' pipeline chain queues are kept, so that the owner can wait for them at
    // shutdown. Default: a registry of the root's own, which nobody waits on.
    std::shared_ptr<PipelineChainQueues> chainQueues;
    // Sees the finished record and the listener's transport configuration right before the
    // controller is made (for tests; nothing in production).
    std::function<void(const hostcore::HostSessionDependencies&, const transport::TransportConfiguration&)> inspect;
    // The user's settings, shared with whatever else shows or changes them. Default: the
    // preferences file under the XDG config folder.
    std::shared_ptr<platform::PreferencesStore> preferences;
    // Told, from the thread that noticed, when a connection of the capture or of the input to the
    // X display broke: the display went away. May be told more than once; may be empty.
    std::function<void()> displayConnectionLost;
    // Told, from the thread that read it, when the list of paired devices could not be read and was
    // set aside (once, besides the event line); may be empty.
    std::function<void()> pairedDevicesSetAside;
    // Told, from the thread that read it, when the preferences file could not be read and was set
    // aside, so the settings are back to their defaults (once, besides the event line); may be
    // empty.
    std::function<void()> preferencesSetAside;
    // Told, from the thread that found it, when the listener's advertiser cannot reach the mDNS
    // daemon, so phones cannot find this computer by themselves (once each time it goes away,
    // besides the event line); may be empty.
    std::function<void()> mdnsDaemonUnreachable;
    // Told, from the thread that found it, when the advertiser reaches the daemon again after
    // mdnsDaemonUnreachable was told (besides the event line): phones find this computer again.
    // May be empty.
    std::function<void()> mdnsDaemonReachable;
};

// The step names handed to recordStep, in building order.
namespace steps {
inline constexpr std::string_view identity = "identity";
inline constexpr std::string_view peerStore = "peerStore";
inline constexpr std::string_view transportConfiguration = "transportConfiguration";
inline constexpr std::string_view codecs = "codecs";
inline constexpr std::string_view transportExecutor = "transportExecutor";
inline constexpr std::string_view listener = "listener";
inline constexpr std::string_view codeIssuer = "codeIssuer";
inline constexpr std::string_view pairingFactory = "pairingFactory";
inline constexpr std::string_view injector = "injector";
inline constexpr std::string_view cursorMonitor = "cursorMonitor";
inline constexpr std::string_view textFocusMonitor = "textFocusMonitor";
inline constexpr std::string_view displays = "displays";
inline constexpr std::string_view wakeAssertion = "wakeAssertion";
inline constexpr std::string_view timersAndClock = "timersAndClock";
inline constexpr std::string_view tuning = "tuning";
inline constexpr std::string_view clipboard = "clipboard";
inline constexpr std::string_view addressAnnouncer = "addressAnnouncer";
inline constexpr std::string_view controller = "controller";
} // namespace steps

// The transport configuration of the host's listener: the defaults, except that an unpaired
// session may live 125 s (long enough for a whole pairing window plus the exchange).
transport::TransportConfiguration hostTransportConfiguration();

// Builds every service of the host in a fixed order and joins them in a new controller. Throws only
// the identity store's error, and then builds nothing further.
std::shared_ptr<session::HostSessionController> makeHostSessionController(
    hostcore::HostInfo hostInfo, std::shared_ptr<hostcore::PermissionProviding> permissions,
    HostCompositionOptions options = {});

} // namespace druvel::root
