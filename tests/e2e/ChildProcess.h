#pragma once

// A program the test starts, with its standard input and output on pipes, for a line-by-line
// conversation (a GTK window answering commands). Stopped by its process id when dropped.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace druvel::e2e {

class ChildProcess {
public:
    // Runs `argv` with this process's environment plus `extraEnvironment` ("NAME=value", replacing
    // entries of the same name).
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The next line the program writes within `seconds`; none at the end of its output or time.
    std::optional<std::string> readLine(int seconds = 20);
    // Writes `command` as a line and returns the answer line, waiting at most `seconds` for it.
    std::optional<std::string> ask(const std::string& command, int seconds = 20);

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffer_;
};

} // namespace druvel::e2e
