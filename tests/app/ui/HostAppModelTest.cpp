#include "app/ui/HostAppModel.h"

#include "platform/AsioSerialQueue.h"
#include "platform/InMemoryPreferencesStore.h"
#include "tests/support/FakeHostControllerPort.h"
#include "tests/support/FakeHostServices.h"
#include "tests/support/FakeWindowBackend.h"
#include "tests/support/ManualExecutor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace druvel::ui {
namespace {

using hostcore::HostSessionSnapshot;
using hostcore::PairingAttemptStatus;
using protocol::HostPermissionState;
using testsupport::FakeHostControllerPort;
using testsupport::FakePermissionProvider;
using testsupport::FakeWindowBackend;
using Strings = std::vector<std::string>;

constexpr HostPermissionState both{0x3};

class HostAppModelTest : public ::testing::Test {
protected:
    std::shared_ptr<HostAppModel> makeModel(bool withController = true, bool withProvider = true) {
        HostAppModel::Dependencies deps;
        if (withController) {
            deps.controller = controller;
            deps.hostName = "Studio";
        }
        if (withProvider) {
            deps.permissionProvider = permissions;
        }
        deps.mainQueue = mainQueue;
        deps.defaults = defaults;
        deps.windowBackend = backend;
        deps.relaunch = [this] { ++relaunches; };
        auto model = HostAppModel::make(std::move(deps));
        backend->presenter = &model->windows();
        return model;
    }

    // A controller publication, delivered as production does: posted to the main queue and run.
    void publish(const HostSessionSnapshot& s) {
        controller->publish(s);
        executor.runUntilIdle();
    }

    HostSessionSnapshot listening() const {
        HostSessionSnapshot s = HostAppModel::initialSnapshot("Studio");
        s.listener = hostcore::HostListenerStatus::listening(57890);
        s.permissions = both;
        return s;
    }

    static hostcore::PairingApprovalRequest request(std::string name) {
        hostcore::PairingApprovalRequest r;
        r.id = protocol::UUID::random();
        r.clientName = std::move(name);
        r.deadline = platform::Date{100};
        return r;
    }

    int fronts(HostWindowKind kind) const {
        const std::string call = "front " + std::string(rawValue(kind));
        return static_cast<int>(std::count(backend->calls.begin(), backend->calls.end(), call));
    }
    // Calls other than the launch's handler installation and start.
    Strings controllerOperations() const {
        Strings ops;
        for (const auto& call : controller->calls()) {
            if (call != "setSnapshotHandler" && call != "start") {
                ops.push_back(call);
            }
        }
        return ops;
    }

    testsupport::ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> mainQueue = executor.makeQueue("main");
    std::shared_ptr<FakeHostControllerPort> controller = std::make_shared<FakeHostControllerPort>();
    std::shared_ptr<FakePermissionProvider> permissions = std::make_shared<FakePermissionProvider>();
    std::shared_ptr<platform::InMemoryPreferencesStore> defaults = std::make_shared<platform::InMemoryPreferencesStore>();
    std::shared_ptr<FakeWindowBackend> backend = std::make_shared<FakeWindowBackend>();
    int relaunches = 0;
};

TEST_F(HostAppModelTest, InitialStateBeforeAnySnapshot) {
    auto withController = makeModel();
    EXPECT_EQ(withController->snapshot().get(), HostAppModel::initialSnapshot("Studio"));
    EXPECT_EQ(withController->snapshot().get().hostName, "Studio");
    EXPECT_TRUE(withController->snapshot().get().listener.is<hostcore::HostListenerStatus::Stopped>());
    EXPECT_TRUE(withController->hasMissingPermissions());
    EXPECT_FALSE(withController->launched());

    HostAppModel::Dependencies deps;
    deps.mainQueue = mainQueue;
    deps.windowBackend = backend;
    deps.startupError = "無法建立控制器";
    auto failed = HostAppModel::make(std::move(deps));
    EXPECT_EQ(failed->snapshot().get().hostName, "PC");
    EXPECT_EQ(failed->startupError().get(), "無法建立控制器");
    EXPECT_FALSE(failed->hasController());
}

TEST_F(HostAppModelTest, LaunchOpensOnboardingOnFirstRunOrMissingPermission) {
    struct Case {
        std::string name;
        std::optional<nlohmann::json> flag;
        HostPermissionState state;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"first run, all granted", std::nullopt, both, true},
        {"shown before, all granted", true, both, false},
        {"shown before, screen recording missing", true, HostPermissionState::postEvents, true},
        {"shown before, event posting missing", true, HostPermissionState::screenRecording, true},
        {"flag stored false", false, both, true},
        {"flag stored as a non-zero number", 1, both, false},
        {"flag stored as text", "yes", both, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults = std::make_shared<platform::InMemoryPreferencesStore>();
        backend = std::make_shared<FakeWindowBackend>();
        controller = std::make_shared<FakeHostControllerPort>();
        if (c.flag) {
            defaults->setValue(HostAppModel::onboardingShownKey, *c.flag);
        }
        permissions->setState(c.state);
        auto model = makeModel();
        model->launch();
        EXPECT_EQ(controller->calls(), (Strings{"setSnapshotHandler", "start"}));
        EXPECT_EQ(backend->madeCount(HostWindowKind::permissions), c.opens ? 1 : 0);
        if (c.opens) {
            EXPECT_EQ(defaults->value(HostAppModel::onboardingShownKey), nlohmann::json(true));
            EXPECT_EQ(backend->made.front()->root.initialPermissions, c.state);
        }
    }
}

TEST_F(HostAppModelTest, FirstRunThenNextLaunchWithEverythingGrantedOpensNothing) {
    makeModel()->launch();
    EXPECT_EQ(backend->madeCount(HostWindowKind::permissions), 1);
    backend = std::make_shared<FakeWindowBackend>();
    auto second = makeModel();
    second->launch();
    second->launch();   // once only
    EXPECT_EQ(backend->madeCount(HostWindowKind::permissions), 0);
    EXPECT_EQ(controller->calls(), (Strings{"setSnapshotHandler", "start", "setSnapshotHandler", "start"}));
}

TEST_F(HostAppModelTest, WithoutControllerOrProvider) {
    auto model = makeModel(false, false);
    model->launch();
    EXPECT_TRUE(model->launched());
    EXPECT_TRUE(controller->calls().empty());
    EXPECT_TRUE(backend->calls.empty()) << "no onboarding without a controller";

    model->openPermissionsWindow();
    EXPECT_TRUE(backend->calls.empty()) << "no provider: not even activated";

    model->regeneratePairingCode();
    model->resolveApproval(protocol::UUID::random(), true);
    model->removePairedPeer({{1, 2}});
    model->disconnectClient();
    model->openPairingWindow();
    EXPECT_EQ(backend->open(HostWindowKind::pairing).size(), 1U) << "the pairing window still opens";
    model->closePairingWindow();
    EXPECT_FALSE(model->windows().hasWindow(HostWindowKind::pairing));
    EXPECT_TRUE(controller->calls().empty());
}

TEST_F(HostAppModelTest, ForwardersReachTheController) {
    auto model = makeModel();
    const auto id = protocol::UUID::random();
    model->regeneratePairingCode();
    model->resolveApproval(id, true);
    model->resolveApproval(id, false);
    model->removePairedPeer({{0xAB, 0x01}});
    model->disconnectClient();
    EXPECT_EQ(controller->calls(),
              (Strings{"regenerateCode", "allow " + id.text(), "deny " + id.text(), "remove ab01", "disconnect"}));
}

TEST_F(HostAppModelTest, PermissionLossOpensOnboardingOnce) {
    defaults->setValue(HostAppModel::onboardingShownKey, true);
    auto model = makeModel();
    model->launch();
    ASSERT_EQ(fronts(HostWindowKind::permissions), 0);

    struct Step {
        HostPermissionState state;
        int frontsAfter;
    };
    auto s = listening();
    s.permissions = HostPermissionState::postEvents;   // the first snapshot never opens it
    publish(s);
    EXPECT_EQ(fronts(HostWindowKind::permissions), 0);
    for (const Step& step : std::vector<Step>{
             {both, 0},                                 // gained: nothing
             {HostPermissionState::postEvents, 1},       // lost screen recording
             {HostPermissionState{}, 1},                 // still lacking: not again
             {both, 1},
             {HostPermissionState::screenRecording, 2},  // lost event posting
         }) {
        s.permissions = step.state;
        publish(s);
        EXPECT_EQ(fronts(HostWindowKind::permissions), step.frontsAfter) << int(step.state.rawValue);
    }
    EXPECT_TRUE(model->hasMissingPermissions());
}

TEST_F(HostAppModelTest, ApprovalWindowFollowsTheRequestAndDeniesOnlyWhenTheUserClosesIt) {
    defaults->setValue(HostAppModel::onboardingShownKey, true);
    auto model = makeModel();
    model->launch();

    auto s = listening();
    const auto first = request("小明");
    s.approval = first;
    publish(s);
    s.pendingPairingSessions = 1;   // a different snapshot, same request
    publish(s);
    EXPECT_EQ(backend->madeCount(HostWindowKind::approval), 1);
    EXPECT_EQ(fronts(HostWindowKind::approval), 1);
    EXPECT_EQ(model->shownApprovalID(), first.id);

    const auto second = request("小華");
    s.approval = second;
    publish(s);
    EXPECT_EQ(backend->madeCount(HostWindowKind::approval), 1);
    EXPECT_EQ(fronts(HostWindowKind::approval), 2) << "brought forward for the new request";
    EXPECT_EQ(model->shownApprovalID(), second.id);

    // The request goes away: the window closes without an answer.
    s.approval.reset();
    publish(s);
    EXPECT_TRUE(backend->open(HostWindowKind::approval).empty());
    EXPECT_FALSE(model->shownApprovalID());
    EXPECT_TRUE(controllerOperations().empty());

    // A new request, closed by the person: that request is denied, and the identifier stays set
    // until a snapshot without the request arrives, so the same request does not reopen.
    const auto third = request("小李");
    s.approval = third;
    publish(s);
    backend->userClose(*backend->open(HostWindowKind::approval).front());
    EXPECT_EQ(controllerOperations(), Strings{"deny " + third.id.text()});
    EXPECT_EQ(model->shownApprovalID(), third.id);
    publish(s);
    EXPECT_TRUE(backend->open(HostWindowKind::approval).empty());
    s.approval.reset();
    publish(s);
    EXPECT_FALSE(model->shownApprovalID());
    EXPECT_EQ(controllerOperations().size(), 1U);
}

TEST_F(HostAppModelTest, OpeningApprovalFromTheMenuReplacesItsHandler) {
    auto model = makeModel();
    model->launch();
    auto s = listening();
    const auto shown = request("小明");
    s.approval = shown;
    publish(s);
    model->openApprovalWindow();   // the menu banner, while the window is open
    EXPECT_EQ(backend->madeCount(HostWindowKind::approval), 1);
    model->windows().close(HostWindowKind::approval);
    EXPECT_EQ(controllerOperations(), Strings{"deny " + shown.id.text()}) << "one answer, not two";
}

TEST_F(HostAppModelTest, PairingWindowOpensOnTheControllerAndClosesItThroughItsHandler) {
    auto model = makeModel();
    model->openPairingWindow();
    model->openPairingWindow();
    EXPECT_EQ(backend->madeCount(HostWindowKind::pairing), 1);
    EXPECT_EQ(controllerOperations(), (Strings{"openPairingWindow", "openPairingWindow"}));
    model->closePairingWindow();
    model->closePairingWindow();   // nothing open any more
    EXPECT_EQ(controllerOperations(), (Strings{"openPairingWindow", "openPairingWindow", "closePairingWindow"}));
}

TEST_F(HostAppModelTest, PairingSuccessClosesThePairingWindowAfterTwoAndAHalfSeconds) {
    struct Case {
        std::string name;
        std::optional<PairingAttemptStatus> within;   // published 1 s after the success
        bool closes;
    };
    const std::vector<Case> cases = {
        {"unchanged", std::nullopt, true},
        {"changed to another case", PairingAttemptStatus::waitingForDevice(), false},
        {"another client succeeded", PairingAttemptStatus::succeeded("小華"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller = std::make_shared<FakeHostControllerPort>();
        backend = std::make_shared<FakeWindowBackend>();
        defaults->setValue(HostAppModel::onboardingShownKey, true);
        auto model = makeModel();
        model->launch();
        model->openPairingWindow();

        auto s = listening();
        s.pairing.isOpen = true;
        s.pairing.attempt = PairingAttemptStatus::succeeded("小明");
        publish(s);
        executor.advance(1'000'000);
        if (c.within) {
            s.pairing.attempt = *c.within;
            publish(s);
        }
        executor.advance(1'499'999);
        EXPECT_EQ(backend->open(HostWindowKind::pairing).size(), 1U) << "not before 2.5 s";
        executor.advance(1);
        EXPECT_EQ(backend->open(HostWindowKind::pairing).empty(), c.closes);
        const Strings expected = c.closes ? Strings{"openPairingWindow", "closePairingWindow"}
                                          : Strings{"openPairingWindow"};
        EXPECT_EQ(controllerOperations(), expected);
        executor.advance(5'000'000);
    }
}

// The notice that the paired devices' list could not be read stays until a phone pairs again or
// the person dismisses it; a dismissal holds for the rest of the run.
TEST_F(HostAppModelTest, LostPairingsNoticeLastsUntilAPairingOrItsDismissal) {
    struct Case {
        std::string name;
        Strings steps;  // "setAside", "dismiss", "paired" (a new success), "samePairing" (published again)
        bool shown;
    };
    const std::vector<Case> cases = {
        {"set aside", {"setAside"}, true},
        {"then a phone pairs", {"setAside", "paired"}, false},
        {"a pairing before it", {"paired", "setAside"}, true},
        {"a success already seen", {"paired", "setAside", "samePairing"}, true},
        {"dismissed", {"setAside", "dismiss"}, false},
        {"dismissed, then set aside again", {"setAside", "dismiss", "setAside"}, false},
        {"dismissed before anything", {"dismiss", "setAside"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = makeModel();
        model->launch();
        auto s = listening();
        int pairings = 0;
        int notified = 0;
        auto token = model->lostPairingsNotice().subscribe([&] { ++notified; });
        for (const auto& step : c.steps) {
            if (step == "setAside") {
                model->pairedDevicesSetAside();
            } else if (step == "dismiss") {
                model->dismissLostPairingsNotice();
            } else {
                if (step == "paired") {
                    s.pairing.attempt = PairingAttemptStatus::succeeded("小明 " + std::to_string(++pairings));
                }
                publish(s);
            }
        }
        EXPECT_EQ(model->lostPairingsNotice().get(), c.shown);
        EXPECT_LE(notified, 2) << "told only when it comes or goes";
        executor.advance(5'000'000);
    }
}

TEST_F(HostAppModelTest, RepeatedSuccessSchedulesNothingNew) {
    auto model = makeModel();
    model->launch();
    auto s = listening();
    s.pairing.attempt = PairingAttemptStatus::succeeded("小明");
    publish(s);
    EXPECT_EQ(executor.pendingCount(), 1U);
    s.pendingPairingSessions = 0;
    s.appendEvent({1, platform::Date{3}, "配對完成"});   // a new snapshot, same attempt
    publish(s);
    EXPECT_EQ(executor.pendingCount(), 1U);
    s.pairing.attempt = PairingAttemptStatus::succeeded("小華");
    publish(s);
    EXPECT_EQ(executor.pendingCount(), 2U);
}

TEST_F(HostAppModelTest, EqualSnapshotNotifiesNobody) {
    auto model = makeModel();
    model->launch();
    int notifications = 0;
    auto token = model->snapshot().subscribe([&] { ++notifications; });
    auto s = listening();
    publish(s);
    publish(s);
    EXPECT_EQ(notifications, 1);
    publish(HostAppModel::initialSnapshot("Studio"));
    EXPECT_EQ(notifications, 2);
    token.cancel();
    publish(s);
    EXPECT_EQ(notifications, 2);

    int errorNotifications = 0;
    auto errorToken = model->startupError().subscribe([&] { ++errorNotifications; });
    model->startupError().set(std::nullopt);
    model->startupError().set("x");
    model->startupError().set("x");
    EXPECT_EQ(errorNotifications, 1);
}

TEST_F(HostAppModelTest, WorkQueuedForAGoneModelIsDropped) {
    auto model = makeModel();
    model->launch();
    model->openPairingWindow();
    auto s = listening();
    s.pairing.attempt = PairingAttemptStatus::succeeded("小明");
    publish(s);                         // the delayed close is now pending
    auto approval = listening();
    approval.approval = request("小華");
    controller->publish(approval);      // posted, not yet applied
    backend->presenter = nullptr;
    model.reset();

    executor.advance(3'000'000);
    EXPECT_EQ(backend->madeCount(HostWindowKind::approval), 0);
    EXPECT_EQ(controllerOperations(), Strings{"openPairingWindow"});
}

TEST_F(HostAppModelTest, PermissionsWindowActions) {
    auto model = makeModel();
    model->openPermissionsWindow();
    auto window = backend->open(HostWindowKind::permissions).front();
    window->root.onRelaunch();
    EXPECT_EQ(relaunches, 1);
    window->root.onDone();
    EXPECT_FALSE(model->windows().hasWindow(HostWindowKind::permissions));

    model->openPermissionsWindow();
    auto reopened = backend->open(HostWindowKind::permissions).front();
    backend->presenter = nullptr;
    model.reset();
    reopened->root.onDone();       // hold the model weakly: nothing happens
    reopened->root.onRelaunch();
    EXPECT_EQ(relaunches, 1);
}

TEST_F(HostAppModelTest, OtherWindowsOpenOnce) {
    auto model = makeModel();
    for (int i = 0; i < 2; ++i) {
        model->openPairedDevicesWindow();
        model->openDebugWindow();
    }
    EXPECT_EQ(backend->madeCount(HostWindowKind::pairedDevices), 1);
    EXPECT_EQ(backend->madeCount(HostWindowKind::debug), 1);
    EXPECT_EQ(fronts(HostWindowKind::debug), 2);
}

TEST(HostAppModelConcurrentTest, SnapshotsFromAWorkerThreadApplyOnTheMainQueueInOrder) {
    auto gui = std::make_shared<platform::AsioSerialQueue>("gui");
    auto controller = std::make_shared<FakeHostControllerPort>();
    auto backend = std::make_shared<FakeWindowBackend>();
    std::shared_ptr<HostAppModel> model;
    std::vector<std::int64_t> seen;
    ObservationToken token;
    gui->runSync([&] {
        HostAppModel::Dependencies deps;
        deps.controller = controller;
        deps.mainQueue = gui;
        deps.windowBackend = backend;
        model = HostAppModel::make(std::move(deps));
        token = model->snapshot().subscribe([&] {
            EXPECT_TRUE(gui->isCurrent());
            seen.push_back(model->snapshot().get().pendingPairingSessions);
        });
        model->launch();
    });

    constexpr int count = 1000;
    std::thread worker([&] {
        HostSessionSnapshot s = HostAppModel::initialSnapshot("PC");
        for (int i = 1; i <= count; ++i) {
            s.pendingPairingSessions = i;
            controller->publish(s);
        }
    });
    worker.join();
    gui->runSync([] {});   // everything posted before this has run

    std::vector<std::int64_t> expected(count);
    for (int i = 0; i < count; ++i) {
        expected[static_cast<std::size_t>(i)] = i + 1;
    }
    gui->runSync([&] {
        EXPECT_EQ(seen, expected);
        token.cancel();
        model.reset();
    });
}

} // namespace
} // namespace druvel::ui
