#pragma once

// Opens the system applications behind some system actions (Mission Control, the application
// launcher).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace druvel::input {

class SystemActionLaunching {
public:
    virtual ~SystemActionLaunching() = default;

    // Opens the application at the file path `application` with these launch arguments. Returns at
    // once; a failure is only logged.
    virtual void launch(const std::string& application, const std::vector<std::string>& arguments) = 0;
    // True when a file exists at the path.
    virtual bool applicationExists(const std::string& application) = 0;
};

// How an application is opened: brought to the front, with the arguments, and as a new instance
// exactly when there are arguments (a running instance would ignore them).
struct SystemActionOpenConfiguration {
    bool activates = true;
    std::vector<std::string> arguments;
    bool createsNewApplicationInstance = false;

    bool operator==(const SystemActionOpenConfiguration&) const = default;
};

// The production launcher. The applications the system actions name are macOS application bundles
// that have no counterpart here: launching one writes the failure line and does nothing else.
// Anything else is started as a program directly from an argument vector (its path, then the
// arguments), never through a shell, and is reaped when it exits.
class WorkspaceSystemActionLauncher final : public SystemActionLaunching {
public:
    using ConsoleLog = std::function<void(const std::string&)>;

    // The description logged for an application that exists only on macOS.
    static constexpr const char* macOnlyApplication = "the application exists only on macOS";

    // `log` writes one console line; absent: standard error.
    explicit WorkspaceSystemActionLauncher(ConsoleLog log = {});

    void launch(const std::string& application, const std::vector<std::string>& arguments) override;
    bool applicationExists(const std::string& application) override;

    static SystemActionOpenConfiguration openConfiguration(const std::vector<std::string>& arguments);
    // "Druvel input: launching <path> failed: <description>"
    static std::string failureLine(const std::string& application, const std::string& description);

private:
    ConsoleLog log_;
};

} // namespace druvel::input
