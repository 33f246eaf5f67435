#pragma once

#include "hostcore/HostAddressAnnouncing.h"
#include "hostcore/HostDebugEvent.h"
#include "hostcore/HostListenerStatus.h"
#include "hostcore/HostSessionSnapshot.h"
#include "platform/Date.h"
#include "protocol/FeatureFlags.h"
#include "protocol/HostAddress.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace druvel::ui {

// What the debug window shows for one snapshot: the sections of the left pane (label and value
// rows, or a placeholder line) and the event list of the right pane, newest first. Built afresh on
// every draw; the panel has no state or timer of its own.
struct DebugContent {
    static constexpr int minimumWidth = 680;
    static constexpr int minimumHeight = 420;
    static constexpr int idealWidth = 820;
    static constexpr int idealHeight = 520;

    // A time of day in the platform's standard short time style, without the date.
    using TimeOfDayFormatter = std::function<std::string(platform::Date)>;

    struct Row {
        std::string label;
        std::string value;

        bool operator==(const Row&) const = default;
    };

    struct Section {
        std::string title;
        std::vector<Row> rows;
        // Shown instead of rows ("沒有連線中的 iPhone", "尚未收到").
        std::optional<std::string> placeholder;

        bool operator==(const Section&) const = default;
    };

    struct EventRow {
        std::int64_t id = 0;
        std::string time;
        std::string text;

        bool operator==(const EventRow&) const = default;
    };

    std::vector<Section> sections; // "主機", "連線", ["傳輸"], "延遲報告（iPhone）"
    std::string eventsTitle;       // "事件"
    std::vector<EventRow> events;  // newest first, at most HostSessionSnapshot::maximumEvents

    // `announcer` is the controller's address announcer, or null when there is no controller or it
    // has none; it is read only for the address row, and only while the listener is listening.
    static DebugContent make(const hostcore::HostSessionSnapshot& snapshot,
                             hostcore::HostAddressAnnouncing* announcer,
                             const TimeOfDayFormatter& timeOfDay);

    bool operator==(const DebugContent&) const = default;
};

// "UDP 57890", "失敗：…", "已停止", "啟動中".
std::string listenerText(const hostcore::HostListenerStatus& listener);
// One line per announced address ("192.168.1.20:57890（區網）", "[2001:db8::5]:57890（其他）"), or "—".
std::string addressesText(const hostcore::HostListenerStatus& listener, hostcore::HostAddressAnnouncing* announcer);
// "clientCursor, LTR, detailLayer" for the flags present among those three, else "—".
std::string featuresText(protocol::FeatureFlags features);

// Decides when the event list scrolls: to the newest event whenever its id changes to a present
// one, but not when the list is first drawn (it then starts at its top, which is the newest event).
class DebugEventListScroller {
public:
    // The id of the row to align at the top after this draw, if the list should scroll.
    std::optional<std::int64_t> update(const std::vector<hostcore::HostDebugEvent>& events);

private:
    bool drawn_ = false;
    std::optional<std::int64_t> newest_;
};

} // namespace druvel::ui
