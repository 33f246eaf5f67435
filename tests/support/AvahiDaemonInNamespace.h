#pragma once

// avahi-daemon with a private system bus, in a network namespace of its own (a veth pair with
// TEST-NET addresses, nothing leaves it), for the tests that publish or browse DNS-SD services.
// Started by tests/data/avahi-namespace.sh under `unshare -nm`; stopped by process id. While it runs,
// DBUS_SYSTEM_BUS_ADDRESS points this process at the private bus, so avahi-client and avahi-browse
// talk to that daemon.

#include <sys/types.h>

#include <string>

namespace druvel::testsupport {

class AvahiDaemonInNamespace {
public:
    // `script` is the path of avahi-namespace.sh.
    explicit AvahiDaemonInNamespace(const std::string& script);
    // The one daemon of this program, started at the first call and stopped at exit. A program keeps
    // to one: libdbus reads the system bus address once, so a second daemon's bus is never reached.
    static AvahiDaemonInNamespace& shared(const std::string& script);
    ~AvahiDaemonInNamespace();

    AvahiDaemonInNamespace(const AvahiDaemonInNamespace&) = delete;
    AvahiDaemonInNamespace& operator=(const AvahiDaemonInNamespace&) = delete;

    // Why the daemon could not be started; empty when it runs.
    const std::string& problem() const { return problem_; }

    // The process that runs in the namespace (its /proc/<pid>/ns/net is the namespace); 0 when none.
    pid_t processID() const { return pid_; }

    // Stops avahi-daemon, keeping the namespace and its bus, and starts it again: for the tests of
    // a daemon that goes away or comes later. True once done (at once when it already is); a start
    // is done once the daemon holds its name on the bus, and one that did not get there is false,
    // with problem() saying why.
    bool stopDaemon();
    bool startDaemon();
    // Stops the system bus, and avahi-daemon with it, and starts both again on the same socket: for
    // the tests of a bus that restarts. True once done (at once when it already is), as above.
    bool stopBus();
    bool startBus();

    // True when the daemon is not running and CI=true, where these tests must run (elsewhere they
    // skip with the reason). See DRUVEL_REQUIRE_AVAHI.
    bool mustRunButCannot() const;

private:
    std::string problem_;
    pid_t pid_ = 0;
    std::string dir_;
    bool stopped_ = false;
    bool busStopped_ = false;
};

} // namespace druvel::testsupport

// In a fixture's SetUp: fails (under CI=true) or skips the test when the daemon is not running.
#define DRUVEL_REQUIRE_AVAHI(daemon)                                                                  \
    do {                                                                                              \
        if (!(daemon).problem().empty()) {                                                            \
            if ((daemon).mustRunButCannot()) {                                                        \
                FAIL() << "Avahi integration cannot run: " << (daemon).problem();                     \
            }                                                                                         \
            GTEST_SKIP() << (daemon).problem();                                                       \
        }                                                                                             \
    } while (false)
