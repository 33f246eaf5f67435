#pragma once

#include "app/ui/SettingsLoginItemService.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace druvel::testsupport {

// A login item whose status the test sets; register and unregister record themselves, fail with
// the given description or system error when one is set (a system error with a folder as the
// filesystem error the autostart entry throws), and then move to statusAfterCall when that is set.
class FakeSettingsLoginItem final : public ui::SettingsLoginItemService {
public:
    ui::SettingsLoginItemStatus status() const override {
        ++statusReads;
        return currentStatus;
    }
    void registerItem() override { call("register"); }
    void unregisterItem() override { call("unregister"); }
    void openSystemSettings() override { calls.push_back("openSystemSettings"); }

    ui::SettingsLoginItemStatus currentStatus = ui::SettingsLoginItemStatus::notRegistered;
    std::optional<ui::SettingsLoginItemStatus> statusAfterCall;
    std::optional<std::string> failure;
    std::optional<std::error_code> systemFailure;
    std::filesystem::path systemFailureFolder;
    std::vector<std::string> calls;
    mutable int statusReads = 0;

private:
    void call(std::string name) {
        calls.push_back(std::move(name));
        if (statusAfterCall) {
            currentStatus = *statusAfterCall;
        }
        if (failure) {
            throw std::runtime_error(*failure);
        }
        if (systemFailure && !systemFailureFolder.empty()) {
            throw std::filesystem::filesystem_error("autostart entry", systemFailureFolder, *systemFailure);
        }
        if (systemFailure) {
            throw std::system_error(*systemFailure);
        }
    }
};

} // namespace druvel::testsupport
