#pragma once

#include "protocol/DisplayInfo.h"
#include "protocol/InputMessages.h"
#include "protocol/InputSequence.h"

#include <vector>

namespace druvel::hostcore {

// Applies the client's input to the desktop. Every operation may be called from any thread and
// returns without waiting; none throws.
class InputInjecting {
public:
    virtual ~InputInjecting() = default;

    // Queues one event for injection; stale pointer motion is dropped by the implementation.
    virtual void inject(const protocol::InputEvent& event) = 0;
    // Releases every held button and key.
    virtual void releaseAll() = 0;
    // Forgets the previous client's input history, then releases everything.
    virtual void reset() = 0;
    // Sequence number of the last applied event.
    virtual protocol::InputSequence lastApplied() const = 0;
    // The display arrangement used to map pointer coordinates.
    virtual void setDisplays(const std::vector<protocol::DisplayInfo>& displays) = 0;
};

} // namespace druvel::hostcore
