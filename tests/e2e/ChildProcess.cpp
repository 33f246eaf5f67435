#include "tests/e2e/ChildProcess.h"

#include "tests/support/ProcessArguments.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace druvel::e2e {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment) {
    const std::vector<std::string> env = testsupport::environmentWith(extraEnvironment);
    std::vector<char*> args = testsupport::execArray(argv);
    std::vector<char*> envp = testsupport::execArray(env);
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
}

ChildProcess::~ChildProcess() {
    if (stdin_ >= 0) {
        close(stdin_);
    }
    if (stdout_ >= 0) {
        close(stdout_);
    }
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<std::string> ChildProcess::readLine(int seconds) {
    for (int waited = 0; waited < seconds * 10 && stdout_ >= 0;) {
        if (const auto n = buffer_.find('\n'); n != std::string::npos) {
            std::string line = buffer_.substr(0, n);
            buffer_.erase(0, n + 1);
            return line;
        }
        pollfd p{stdout_, POLLIN, 0};
        if (poll(&p, 1, 100) == 0) {
            ++waited;
            continue;
        }
        char chunk[4096];
        const ssize_t got = read(stdout_, chunk, sizeof chunk);
        if (got <= 0) {
            return std::nullopt;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
    return std::nullopt;
}

std::optional<std::string> ChildProcess::ask(const std::string& command, int seconds) {
    const std::string line = command + "\n";
    if (stdin_ < 0 || write(stdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return std::nullopt;
    }
    return readLine(seconds);
}

} // namespace druvel::e2e
