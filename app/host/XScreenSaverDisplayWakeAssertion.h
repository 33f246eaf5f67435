#pragma once

#include "app/host/ScreenSaverControlling.h"
#include "hostcore/DisplayWakeAsserting.h"

#include <memory>
#include <mutex>

namespace druvel::host {

// Keeps the display awake while a client watches it by suspending the display server's screen
// saver and power saving; declaring user activity ends a running screen saver and wakes the
// display. At most one suspension is held: a second acquire does nothing, release without one does
// nothing, and a refused suspension is tried again by the next acquire. The held flag has its own
// lock, taken around the server call so that two acquires cannot suspend twice; user activity has
// another. Destruction releases a held suspension.
class XScreenSaverDisplayWakeAssertion final : public hostcore::DisplayWakeAsserting {
public:
    explicit XScreenSaverDisplayWakeAssertion(std::shared_ptr<ScreenSaverControlling> control);
    ~XScreenSaverDisplayWakeAssertion() override;

    // The reason texts have no place on X11: the server keeps no named assertions.
    void acquire(std::string_view reason) override;
    void release() override;
    void declareUserActivity(std::string_view reason) override;

    bool held() const;

private:
    const std::shared_ptr<ScreenSaverControlling> control_;
    mutable std::mutex assertionLock_;
    bool assertion_ = false;
    std::mutex userActivityLock_;
};

} // namespace druvel::host
