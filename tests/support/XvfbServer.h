#pragma once

// A private Xvfb for tests: started with -displayfd (so no display number is guessed) and stopped
// by its process id. A test program either makes its own servers or shares one through shared().

#include <string>
#include <vector>
#include <sys/types.h>

namespace druvel::testsupport {

class XvfbServer {
public:
    // Starts `Xvfb -displayfd N -screen 0 WxHx24 -nolisten tcp`; throws std::runtime_error when it
    // cannot be started or does not report its display within 20 seconds.
    XvfbServer(int width, int height);
    // The same with more arguments after those, e.g. {"-extension", "XTEST"} to leave XTEST out.
    XvfbServer(int width, int height, const std::vector<std::string>& extraArguments);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N"
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }
    // Ends the server now (SIGKILL) and reaps it.
    void kill();

    // Whether an Xvfb binary can be found on PATH.
    static bool available();

    // One 1280 × 800 server for the whole test program, started on first use and stopped at exit;
    // null when it cannot be started (the reason is in skipReason()).
    static XvfbServer* shared();
    static const std::string& skipReason();
    // Whether a test without a server must fail rather than skip (CI=true).
    static bool mustRun();

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace druvel::testsupport

// Ends the test when `present` is false, for `reason` (what is missing): skipped, or failed when
// CI=true, where everything the tests need is installed.
#define DRUVEL_REQUIRE_OR_SKIP(present, reason)                                                         \
    do {                                                                                                \
        if (!(present)) {                                                                               \
            if (::druvel::testsupport::XvfbServer::mustRun()) {                                         \
                FAIL() << reason;                                                                       \
            }                                                                                           \
            GTEST_SKIP() << reason;                                                                     \
        }                                                                                               \
    } while (false)

// The shared X server as `server`; without one the test is skipped, unless CI=true, where it fails.
#define DRUVEL_REQUIRE_XVFB(server)                                                                     \
    auto* server = ::druvel::testsupport::XvfbServer::shared();                                         \
    DRUVEL_REQUIRE_OR_SKIP(server != nullptr, "no Xvfb: " << ::druvel::testsupport::XvfbServer::skipReason())

// An Xvfb program to start a server of the test's own; without one the test is skipped, unless
// CI=true, where it fails.
#define DRUVEL_REQUIRE_XVFB_PROGRAM() DRUVEL_REQUIRE_OR_SKIP(::druvel::testsupport::XvfbServer::available(), "Xvfb is not installed")
