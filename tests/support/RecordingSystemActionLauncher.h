#pragma once

#include "app/input/SystemActionLaunching.h"

#include <set>
#include <vector>

namespace druvel::testsupport {

// A launcher for tests: the window manager offers the features the test lists, and every request
// is recorded instead of being sent. Header-only: it lives on the input area's types.
class RecordingSystemActionLauncher final : public input::SystemActionLaunching {
public:
    void launch(input::DesktopFeature feature) override { launches.push_back(feature); }
    bool featureExists(input::DesktopFeature feature) override { return existing.contains(feature); }

    std::set<input::DesktopFeature> existing;
    std::vector<input::DesktopFeature> launches;
};

} // namespace druvel::testsupport
