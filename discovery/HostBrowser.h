#pragma once

#include "discovery/BonjourTXT.h"

#include <functional>
#include <vector>

namespace druvel::discovery {

// Finds hosts on the local network and reports every changed list of them.
class HostBrowser {
public:
    using UpdateHandler = std::function<void(const std::vector<DiscoveredHost>& hosts)>;

    virtual ~HostBrowser() = default;

    // Starts browsing (replacing a browse that runs) and returns at once; `onUpdate` receives each
    // changed host list on the browser's own queue.
    virtual void start(UpdateHandler onUpdate) = 0;
    // Ends the browse and returns at once; once that has run on the browser's queue no update of the
    // stopped browse follows.
    virtual void stop() = 0;
};

} // namespace druvel::discovery
