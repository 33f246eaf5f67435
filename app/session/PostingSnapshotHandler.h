#pragma once

#include "hostcore/HostSessionSnapshot.h"
#include "platform/SerialQueue.h"

#include <functional>
#include <memory>

namespace druvel::session {

// The snapshot handler the interface gives the controller: it copies the snapshot and posts the
// copy to the interface's own queue, and returns at once. The controller calls its handler on its
// own queue, also from stop, which the application runs inside a synchronous hop; a handler that
// waited for another thread there could deadlock, so none waits.
inline std::function<void(const hostcore::HostSessionSnapshot&)> makePostingSnapshotHandler(
    std::shared_ptr<platform::SerialQueue> target, std::function<void(const hostcore::HostSessionSnapshot&)> receiver) {
    auto shared = std::make_shared<const std::function<void(const hostcore::HostSessionSnapshot&)>>(std::move(receiver));
    return [target = std::move(target), shared](const hostcore::HostSessionSnapshot& snapshot) {
        target->post([shared, copy = snapshot] { (*shared)(copy); });
    };
}

} // namespace druvel::session
