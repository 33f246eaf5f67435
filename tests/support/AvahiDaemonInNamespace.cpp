#include "tests/support/AvahiDaemonInNamespace.h"

#include "tests/support/LoopbackUDP.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern char** environ;

namespace druvel::testsupport {

namespace {

bool onPath(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Why avahi-daemon did not come up on the bus, with what it wrote.
std::string startFailure(const std::string& dir) {
    return "avahi-daemon did not start; its output:\n" + readFile(dir + "/avahi.log");
}

} // namespace

AvahiDaemonInNamespace::AvahiDaemonInNamespace(const std::string& script) {
    if (::geteuid() != 0) {
        problem_ = "needs root to create a network namespace";
        return;
    }
    for (const char* tool : {"unshare", "ip", "dbus-daemon", "dbus-send", "avahi-daemon", "avahi-browse"}) {
        if (!onPath(tool)) {
            problem_ = std::string(tool) + " is not installed";
            return;
        }
    }
    std::array<char, 64> pattern{};
    std::snprintf(pattern.data(), pattern.size(), "/tmp/druvel-avahi-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        problem_ = "cannot make a temporary folder";
        return;
    }
    dir_ = pattern.data();
    std::vector<std::string> arguments{"unshare", "-nm", "sh", script, dir_};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "unshare", nullptr, nullptr, argv.data(), environ) != 0) {
        problem_ = "cannot start unshare";
        pid_ = 0;
        return;
    }
    const std::string socket = dir_ + "/system_bus_socket";
    if (!waitFor([&] { return std::filesystem::exists(dir_ + "/started") && std::filesystem::exists(socket); })) {
        problem_ = "the namespace's daemons did not start";
        return;
    }
    if (readFile(dir_ + "/avahi-state") != "running\n") {
        problem_ = startFailure(dir_);
        return;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
}

AvahiDaemonInNamespace& AvahiDaemonInNamespace::shared(const std::string& script) {
    static AvahiDaemonInNamespace daemon(script);
    return daemon;
}

AvahiDaemonInNamespace::~AvahiDaemonInNamespace() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

bool AvahiDaemonInNamespace::stopDaemon() {
    if (stopped_) {
        return true;
    }
    if (pid_ <= 0 || ::kill(pid_, SIGUSR1) != 0) {
        return false;
    }
    stopped_ = waitFor([&] { return readFile(dir_ + "/avahi-state") == "stopped\n"; });
    return stopped_;
}

bool AvahiDaemonInNamespace::startDaemon() {
    if (!stopped_) {
        return true;
    }
    if (pid_ <= 0 || ::kill(pid_, SIGUSR2) != 0) {
        return false;
    }
    std::string state;
    waitFor([&] {
        state = readFile(dir_ + "/avahi-state");
        return state == "running\n" || state == "failed\n";
    });
    stopped_ = state != "running\n";
    problem_ = state == "failed\n" ? startFailure(dir_) : std::string();
    return !stopped_;
}

bool AvahiDaemonInNamespace::stopBus() {
    if (busStopped_) {
        return true;
    }
    if (pid_ <= 0 || ::kill(pid_, SIGHUP) != 0) {
        return false;
    }
    busStopped_ = waitFor([&] { return readFile(dir_ + "/avahi-state") == "bus stopped\n"; });
    return busStopped_;
}

bool AvahiDaemonInNamespace::startBus() {
    if (!busStopped_) {
        return true;
    }
    if (pid_ <= 0 || ::kill(pid_, SIGALRM) != 0) {
        return false;
    }
    std::string state;
    busStopped_ = !(waitFor([&] {
        state = readFile(dir_ + "/avahi-state");
        return state == "failed\n" || (state == "running\n" && std::filesystem::exists(dir_ + "/system_bus_socket"));
    }) && state == "running\n");
    stopped_ = busStopped_;
    problem_ = state == "failed\n" ? startFailure(dir_) : std::string();
    return !busStopped_;
}

bool AvahiDaemonInNamespace::mustRunButCannot() const {
    const char* ci = std::getenv("CI");
    return !problem_.empty() && ci != nullptr && std::string(ci) == "true";
}

} // namespace druvel::testsupport
