#pragma once

// Reports the focused text field of the desktop to one client session: its kind, frame and caret,
// relative to the session's display.
//
// An evaluation finds the focused element through TextFocusResolver, classifies it (once per
// element), reads its frame and caret (a caret more than 8 points outside the frame is dropped),
// converts both to the display's coordinates rounded to hundredths, and reports when the content
// differs from the last report. Evaluations run on accessibility events and application switches,
// merged so that two never begin less than 1/30 s apart, and on a poll every 0.25 s (window moves
// produce no event; the poll catches them). An application that does not answer in time (busy)
// holds evaluations back for 1 s; without accessibility permission nothing is watched or reported.
// Processes whose accessibility can be switched on by hand are primed once each, with a new
// evaluation 0.2 s later.
//
// start, updateDisplay and stop may be called from any thread and return at once. A generation
// number taken by start and bumped by stop is checked by every timer and event and again right
// before every report, so nothing of a stopped session reaches its callback once stop has returned.

#include "app/input/TextFocusAccessibility.h"
#include "app/input/TextFocusEventSource.h"
#include "app/input/TextFocusResolver.h"
#include "app/input/TextFocusScheduling.h"
#include "hostcore/TextFocusMonitoring.h"
#include "platform/SerialQueue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace druvel::input {

class AXTextFocusMonitor final : public hostcore::TextFocusMonitoring,
                                 public std::enable_shared_from_this<AXTextFocusMonitor> {
public:
    static constexpr double minimumEvaluationInterval = 1.0 / 30; // seconds
    static constexpr double pollInterval = 0.25;                  // seconds
    static constexpr double busyPause = 1.0;                      // seconds
    static constexpr double primingDelay = 0.2;                   // seconds
    static constexpr double caretSlack = 8;                       // points around the frame
    static constexpr std::size_t bundleCacheLimit = 256;

    // A display's global bounds in points; absent or empty when unknown (the session's DisplayInfo
    // then gives them).
    using DisplayBounds = std::function<std::optional<protocol::DisplayRect>(protocol::DisplayID)>;

    // Must be owned by a std::shared_ptr. `queue` is the monitor's own ("textfocus.monitor").
    AXTextFocusMonitor(std::shared_ptr<platform::SerialQueue> queue, std::shared_ptr<TextFocusAccessibility> ax,
                       std::shared_ptr<TextFocusEventSource> events, std::shared_ptr<TextFocusScheduling> scheduler,
                       DisplayBounds displayBounds);

    void start(const protocol::DisplayInfo& display,
               std::function<void(const protocol::TextInputFocus&)> onUpdate) override;
    void updateDisplay(const protocol::DisplayInfo& display) override;
    void stop() override;

private:
    struct Session {
        protocol::DisplayInfo display;
        std::function<void(const protocol::TextInputFocus&)> onUpdate;
        std::uint64_t generation = 0;
    };

    bool isCurrent(std::uint64_t generation) const;
    std::uint64_t currentGeneration() const;
    void scheduleEvaluation(double delay);
    void schedulePoll();
    void cancelTimers();
    void evaluate();
    void handlePermissionMissing();
    void publish(const TextFocusContent& content, const Session& session);
    std::optional<TextFocusElementRef> cachedWindow(const TextFocusElementRef& element);
    std::optional<std::string> cachedBundleIdentifier(std::int32_t pid);
    void primeApplication(std::int32_t pid);
    void observe(const std::optional<TextFocusObservationTarget>& target);

    const std::shared_ptr<platform::SerialQueue> queue_;
    const std::shared_ptr<TextFocusAccessibility> ax_;
    const std::shared_ptr<TextFocusEventSource> events_;
    const std::shared_ptr<TextFocusScheduling> scheduler_;
    const DisplayBounds displayBounds_;

    // Confined to the queue.
    std::optional<Session> session_;
    std::optional<TextFocusContent> lastContent_;
    std::uint32_t sequence_ = 0;
    std::shared_ptr<TextFocusCancellable> pollTimer_;
    std::shared_ptr<TextFocusCancellable> evaluationTimer_;
    double lastEvaluation_;
    double busyUntil_;
    std::optional<TextFocusObservationTarget> observing_;
    std::optional<std::pair<TextFocusElementRef, std::optional<TextFocusElementRef>>> windowCache_;
    std::optional<std::pair<TextFocusElementRef, protocol::TextInputKind>> kindCache_;
    std::map<std::int32_t, std::optional<std::string>> bundleIDs_;
    std::set<std::int32_t> primedPIDs_;

    mutable std::mutex generationLock_;
    std::uint64_t generation_ = 0;
};

} // namespace druvel::input
