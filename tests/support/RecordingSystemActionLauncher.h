#pragma once

#include "app/input/SystemActionLaunching.h"

#include <set>
#include <string>
#include <vector>

namespace druvel::testsupport {

// A launcher for tests: the applications the test lists exist, and every launch is recorded with
// its arguments instead of being carried out. Header-only: it lives on the input area's types.
class RecordingSystemActionLauncher final : public input::SystemActionLaunching {
public:
    struct Launch {
        std::string application;
        std::vector<std::string> arguments;
        bool operator==(const Launch&) const = default;
    };

    void launch(const std::string& application, const std::vector<std::string>& arguments) override {
        launches.push_back({application, arguments});
    }
    bool applicationExists(const std::string& application) override {
        return existing.contains(application);
    }

    std::set<std::string> existing;
    std::vector<Launch> launches;
};

} // namespace druvel::testsupport
