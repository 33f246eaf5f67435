#include "tests/support/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace druvel::testsupport {

namespace {
std::string& reasonText() {
    static std::string reason;
    return reason;
}
} // namespace

bool XvfbServer::mustRun() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

const std::string& XvfbServer::skipReason() { return reasonText(); }

XvfbServer* XvfbServer::shared() {
    static std::unique_ptr<XvfbServer> server = [] {
        std::unique_ptr<XvfbServer> s(new XvfbServer());
        std::string error;
        if (!s->start(error)) {
            reasonText() = error;
            return std::unique_ptr<XvfbServer>();
        }
        return s;
    }();
    return server.get();
}

bool XvfbServer::start(std::string& error) {
    int fds[2];
    if (pipe(fds) != 0) {
        error = "pipe failed";
        return false;
    }
    const std::string fdText = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ < 0) {
        error = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    // Xvfb writes the display number and a newline once it accepts connections (bounded wait).
    pollfd p{fds[0], POLLIN, 0};
    for (;;) {
        const int ready = poll(&p, 1, 30'000);
        if (ready <= 0) {
            break;
        }
        char c = 0;
        const ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n') {
            break;
        }
        number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        error = "Xvfb did not start (is the xvfb package installed?)";
        return false;
    }
    displayName_ = ":" + number;
    return true;
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

} // namespace druvel::testsupport
