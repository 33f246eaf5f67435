#include "tests/tray/BackgroundProcess.h"

#include "tests/support/ProcessArguments.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace druvel::traytest {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& extraEnvironment, std::filesystem::path log,
                                     std::optional<std::filesystem::path> errorLog)
    : log_(std::move(log)), errorLog_(std::move(errorLog)) {
    const std::vector<std::string> env = testsupport::environmentWith(extraEnvironment);
    std::vector<char*> args = testsupport::execArray(argv);
    std::vector<char*> envp = testsupport::execArray(env);

    const int output = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int errors = errorLog_ ? open(errorLog_->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : output;
    const auto closeAll = [&] {
        for (const int fd : {output, input}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        if (errors >= 0 && errors != output) {
            close(errors);
        }
    };
    if (output < 0 || input < 0 || errors < 0) {
        closeAll();
        return;
    }
    // Whether exec failed reaches the parent through a close-on-exec pipe.
    int failed[2];
    if (pipe2(failed, O_CLOEXEC) != 0) {
        closeAll();
        return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // A test program that dies (a crash, a timeout's kill) takes its background programs along.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(errors, STDERR_FILENO);
        // Searched on PATH when it has no slash, as a shell would.
        execvpe(args[0], args.data(), envp.data());
        const int error = errno;
        [[maybe_unused]] const auto written = write(failed[1], &error, sizeof error);
        _exit(127);
    }
    closeAll();
    close(failed[1]);
    if (pid < 0) {
        close(failed[0]);
        return;
    }
    int error = 0;
    const ssize_t got = read(failed[0], &error, sizeof error);
    close(failed[0]);
    if (got > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        std::ofstream(log_, std::ios::app) << "could not run " << argv.front() << ": " << std::strerror(error) << "\n";
        return;
    }
    pid_ = pid;
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0 && !status_) {
        stop(std::chrono::seconds(2));
    }
}

namespace {
std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
} // namespace

std::string BackgroundProcess::log() const { return contents(log_); }

std::string BackgroundProcess::errors() const { return errorLog_ ? contents(*errorLog_) : log(); }

bool BackgroundProcess::running() {
    if (pid_ <= 0 || status_) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

std::optional<int> BackgroundProcess::stop(std::chrono::milliseconds limit) {
    if (!running()) {
        return status_;
    }
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!running()) {
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = status;
    return std::nullopt;
}

std::string describeWaitStatus(int status) {
    if (WIFEXITED(status)) {
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    }
    return "status " + std::to_string(status);
}

} // namespace druvel::traytest
