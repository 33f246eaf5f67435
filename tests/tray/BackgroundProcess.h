#pragma once

// A program the tray test starts and leaves running in the background (the window manager, the
// tray, the host): standard input from /dev/null, standard output and error appended to a log file
// that the test prints when something goes wrong (standard error to a file of its own when asked).
// Stopped by its process id, never by name.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace druvel::traytest {

class BackgroundProcess {
public:
    // Runs `argv` (argv[0] a path, or a name looked up on PATH) with this process's environment plus
    // `extraEnvironment` ("NAME=value", replacing entries of the same name). started() tells whether
    // the program could be run at all. With `errorLog`, standard error goes there instead.
    BackgroundProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
                      std::filesystem::path log, std::optional<std::filesystem::path> errorLog = std::nullopt);
    // Ends a program still running (SIGTERM, then SIGKILL after two seconds) and reaps it.
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& logPath() const { return log_; }
    // What the program wrote so far (to standard error, with an error log of its own).
    std::string log() const;
    std::string errors() const;

    // Whether it is still running; reaps it (and keeps its wait status) when it has ended.
    bool running();
    // Sends SIGTERM and waits up to `limit` for the end; then SIGKILL. The wait status of a program
    // that ended by itself within the limit, none when it had to be killed.
    std::optional<int> stop(std::chrono::milliseconds limit);
    // The wait status once it has ended.
    std::optional<int> waitStatus() const { return status_; }

private:
    pid_t pid_ = -1;
    std::filesystem::path log_;
    std::optional<std::filesystem::path> errorLog_;
    std::optional<int> status_;
};

// "exit 0", "exit 23", "signal 9 (Killed)", for messages.
std::string describeWaitStatus(int status);

} // namespace druvel::traytest
