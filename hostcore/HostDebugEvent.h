#pragma once

#include "hostcore/SnapshotText.h"
#include "platform/Date.h"

#include <cstdint>
#include <string>

namespace druvel::hostcore {

// One line of the event log. Lists identify a line by its id; equality still covers every field.
struct HostDebugEvent {
    std::int64_t id = 0;   // 1 for the first line, then one more for each line
    platform::Date date;   // when the line was recorded
    std::string text;

    friend bool operator==(const HostDebugEvent& a, const HostDebugEvent& b) {
        return a.id == b.id && a.date == b.date && sameText(a.text, b.text);
    }
};

} // namespace druvel::hostcore
