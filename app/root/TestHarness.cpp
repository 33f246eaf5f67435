#include "app/root/TestHarness.h"

#include <cstdlib>
#include <string>

extern char** environ;

namespace druvel::root {

bool detectTestHarness(const std::function<bool(std::string_view name)>& isSet, bool environmentEmpty,
                       bool markerLinked) {
    if (!environmentEmpty) {
        for (const std::string_view name : testHarnessVariables) {
            if (isSet(name)) {
                return true;
            }
        }
    }
    return markerLinked;
}

bool isRunningTests() {
    static const bool running = [] {
        const bool empty = environ == nullptr || environ[0] == nullptr;
        return detectTestHarness([](std::string_view name) { return std::getenv(std::string(name).c_str()) != nullptr; },
                                 empty, &druvel_test_harness_marker != nullptr);
    }();
    return running;
}

} // namespace druvel::root
