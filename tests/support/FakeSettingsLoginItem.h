#pragma once

#include "app/ui/SettingsLoginItemService.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace druvel::testsupport {

// A login item whose status the test sets; register and unregister record themselves, fail with
// the given description when one is set, and then move to statusAfterCall when that is set.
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
    }
};

} // namespace druvel::testsupport
