#pragma once

#include "app/ui/HostWindowPresenter.h"

#include <memory>
#include <string>
#include <vector>

namespace druvel::testsupport {

// Windows that exist only as records. Every backend call is logged as "<call> <kind>"; closing a
// window (requestClose, or userClose standing in for the title-bar button) tells the presenter
// before the window is marked closed, as a toolkit does.
class FakeWindowBackend final : public ui::WindowBackend {
public:
    struct Window final : ui::PresentedWindow {
        ui::WindowRootView root;
        ui::WindowSize contentSize{100, 100};   // the toolkit's default
        std::optional<ui::HostWindowSettings> settings;
        bool closed = false;
        int timesOrderedFront = 0;
    };

    void activateApplication() override { calls.push_back("activate"); }

    std::shared_ptr<ui::PresentedWindow> makeWindow(ui::WindowRootView root) override {
        auto window = std::make_shared<Window>();
        calls.push_back("make " + std::string(ui::rawValue(root.kind)));
        window->root = std::move(root);
        made.push_back(window);
        return window;
    }
    ui::WindowSize fittingSize(ui::PresentedWindow& window) override {
        calls.push_back("fit " + name(window));
        return fitting;
    }
    void setContentSize(ui::PresentedWindow& window, ui::WindowSize size) override {
        calls.push_back("size " + name(window));
        as(window).contentSize = size;
    }
    void configure(ui::PresentedWindow& window, const ui::HostWindowSettings& settings) override {
        calls.push_back("configure " + name(window));
        as(window).settings = settings;
    }
    void center(ui::PresentedWindow& window) override { calls.push_back("center " + name(window)); }
    void makeKeyAndOrderFront(ui::PresentedWindow& window) override {
        calls.push_back("front " + name(window));
        ++as(window).timesOrderedFront;
    }
    void requestClose(ui::PresentedWindow& window) override {
        calls.push_back("close " + name(window));
        userClose(as(window));
    }

    // The person closes the window.
    void userClose(Window& window) {
        if (presenter != nullptr) {
            presenter->windowWillClose(&window);
        }
        window.closed = true;
    }

    // The open windows made of a kind (normally zero or one).
    std::vector<std::shared_ptr<Window>> open(ui::HostWindowKind kind) const {
        std::vector<std::shared_ptr<Window>> result;
        for (const auto& window : made) {
            if (!window->closed && window->root.kind == kind) {
                result.push_back(window);
            }
        }
        return result;
    }
    int madeCount(ui::HostWindowKind kind) const {
        int count = 0;
        for (const auto& window : made) {
            count += window->root.kind == kind ? 1 : 0;
        }
        return count;
    }

    ui::HostWindowPresenter* presenter = nullptr;
    ui::WindowSize fitting{300.2, 200.7};
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<Window>> made;

private:
    static Window& as(ui::PresentedWindow& window) { return static_cast<Window&>(window); }
    static std::string name(ui::PresentedWindow& window) { return std::string(ui::rawValue(as(window).root.kind)); }
};

} // namespace druvel::testsupport
