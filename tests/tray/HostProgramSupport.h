#pragma once

// What the tests of the built host program share: finding tools, the host's fixed UDP port, bounded
// polling and the sanitizer settings the host runs under.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace druvel::traytest {

// Whether `program` is found on PATH.
bool onPath(const std::string& program);

// Whether a UDP port on every address can be bound now (no other host holds it).
bool udpPortFree(std::uint16_t port);

// Polls `condition` every 50 ms until it holds or `limit` passes (by default the bound of a step
// of the tray test: generous, as a sanitizer build may run on as few as two cores); whether it held.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The end of a long text, for messages.
std::string tail(const std::string& text, std::size_t bytes = 6000);

// What the host's process may leave allocated for its whole life, which LeakSanitizer would report
// at exit (as in the in-process end-to-end test): libx265's blocks of every encoder it closed, and
// libdbus's state of a failed attempt to reach the accessibility bus. Neither grows with use.
inline constexpr const char* hostLeakSuppressions =
    "leak:libx265.so\n"
    "leak:libdbus-1.so\n";

// The test's own AddressSanitizer options without strict string checks: the keyboard library
// under Qt's X11 platform hands strndup a buffer with no terminating NUL (bounded by its length,
// so sound), which those checks report as an overflow before the host has started.
std::string hostSanitizerOptions();

} // namespace druvel::traytest
