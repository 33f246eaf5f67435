#pragma once

#include <string>
#include <sys/types.h>

namespace druvel::testsupport {

// A private X server for tests: Xvfb on a display it picks itself (-displayfd), 1280 × 800 × 24,
// no TCP. Started on first use, once per test program, and stopped by its process id at exit.
class XvfbServer {
public:
    // The shared server, or null when Xvfb cannot be started (the reason is in skipReason()).
    static XvfbServer* shared();
    static const std::string& skipReason();
    // Whether a test without a server must fail rather than skip (CI=true).
    static bool mustRun();

    const std::string& displayName() const { return displayName_; }

    ~XvfbServer();

private:
    XvfbServer() = default;
    bool start(std::string& error);

    pid_t pid_ = -1;
    std::string displayName_;
};

} // namespace druvel::testsupport

// Skips the test when no X server can be had, unless CI=true, where it fails.
#define DRUVEL_REQUIRE_XVFB(server)                                                                     \
    auto* server = ::druvel::testsupport::XvfbServer::shared();                                         \
    if (server == nullptr) {                                                                            \
        if (::druvel::testsupport::XvfbServer::mustRun()) {                                             \
            FAIL() << "Xvfb is required: " << ::druvel::testsupport::XvfbServer::skipReason();          \
        }                                                                                               \
        GTEST_SKIP() << "no Xvfb: " << ::druvel::testsupport::XvfbServer::skipReason();                 \
    }
