#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Defined (as any value) only by test programs that want the host to behave as under a test
// harness; weak, so a program without it sees a null address.
extern "C" {
__attribute__((weak)) extern const int druvel_test_harness_marker;
}

namespace druvel::root {

// The environment variables that mark a test harness: the four of the platform's test runner,
// then this project's own for Linux test programs and scripts.
inline constexpr std::string_view testHarnessVariables[] = {
    "XCTestConfigurationFilePath", "XCTestBundlePath", "XCTestSessionIdentifier", "XCTestBundleInjectPath",
    "DRUVEL_TEST_HARNESS"};

// Whether the process runs under a test harness: one of the variables is present (whatever its
// value, even empty), or else the test-harness marker is linked into the program.
// `lookup` answers whether a variable is set; `environmentEmpty` skips the variables.
bool detectTestHarness(const std::function<bool(std::string_view name)>& isSet, bool environmentEmpty,
                       bool markerLinked);

// The process-wide answer, computed once (thread-safe) from the real environment and the marker.
bool isRunningTests();

} // namespace druvel::root
