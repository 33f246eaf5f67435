#pragma once

// A private Xvfb for one test program: started with -displayfd (so no display number is guessed)
// and stopped by its process id.

#include <string>
#include <sys/types.h>

namespace druvel::testsupport {

class XvfbServer {
public:
    // Starts `Xvfb -displayfd N -screen 0 WxHx24 -nolisten tcp`; throws std::runtime_error when it
    // cannot be started or does not report its display within 20 seconds.
    XvfbServer(int width, int height);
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

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace druvel::testsupport
