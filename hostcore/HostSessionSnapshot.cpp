#include "hostcore/HostSessionSnapshot.h"

#include <iterator>
#include <utility>

namespace druvel::hostcore {

void HostSessionSnapshot::appendEvent(HostDebugEvent event) {
    events.push_back(std::move(event));
    if (events.size() > maximumEvents) {
        events.erase(events.begin(),
                     events.begin() + static_cast<std::ptrdiff_t>(events.size() - maximumEvents));
    }
}

} // namespace druvel::hostcore
