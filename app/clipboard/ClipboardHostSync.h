#pragma once

#include "clipboard/ClipboardSyncSession.h"
#include "hostcore/ClipboardHostService.h"
#include "hostcore/InputInjecting.h"

#include <memory>
#include <mutex>

namespace druvel::appclipboard {

// One client session's clipboard sync as the host runs it: a host-role ClipboardSyncSession on a
// queue of its own, wired to the session's transport, the input injector (paste on receipt) and the
// controller's event log.
//
// `active` is true from construction until stop. While it is false nothing of this sync reaches the
// transport's send, the injector or the event log, so events the session emits after the
// controller stopped it (a write that was already under way, say) leave no trace. The flag's lock
// is held only to read or write it, never across a call.
class ClipboardHostSync final : public hostcore::ClipboardSyncing {
public:
    // Everything one sync is built from. Without clipboard features the sync stays inert: no
    // pasteboard is made, nothing polls and every message is dropped.
    struct Parts {
        protocol::FeatureFlags features;
        hostcore::ClipboardSessionLinks links;
        std::shared_ptr<hostcore::InputInjecting> injector;
        std::function<std::shared_ptr<clipboard::ClipboardPasteboard>()> makePasteboard;
        std::shared_ptr<protocol::MonotonicClock> clock;
        std::shared_ptr<clipboard::ClipboardScheduling> scheduler;
        std::shared_ptr<platform::SerialQueue> queue;
        clipboard::ClipboardSyncSession::Options options;
    };

    explicit ClipboardHostSync(Parts parts);
    ~ClipboardHostSync() override;

    void start() override;
    void receive(const protocol::SessionMessage& message) override;
    void stop() override;

    // The running sync; none for an inert one.
    const std::shared_ptr<clipboard::ClipboardSyncSession>& session() const { return session_; }
    bool isActive() const;

    // The keys of paste on receipt, each carrying `sequence`: Command down, V down, V up, Command up.
    // The injector's modifier mapping turns Command into the desktop's shortcut modifier.
    static std::vector<protocol::InputEvent> pasteKeyEvents(protocol::InputSequence sequence);

private:
    // What the session's callbacks reach; shared with them so that they never keep the sync alive.
    struct Shared {
        mutable std::mutex mutex;
        bool active = true;
        hostcore::ClipboardSessionLinks links;
        std::shared_ptr<hostcore::InputInjecting> injector;

        bool isActive() const;
        void handle(const clipboard::ClipboardSyncEvent& event) const;
    };

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<clipboard::ClipboardPasteboard> pasteboard_; // the session's; read once by start
    std::shared_ptr<clipboard::ClipboardSyncSession> session_;
};

} // namespace druvel::appclipboard
