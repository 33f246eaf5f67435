#pragma once

#include "app/ui/HostAppModel.h"
#include "platform/Hex.h"
#include "platform/InMemoryPreferencesStore.h"
#include "tests/support/FakeHostControllerPort.h"
#include "tests/support/FakeHostServices.h"
#include "tests/support/FakeWindowBackend.h"
#include "tests/support/ManualExecutor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace druvel::ui {

// An application model over a recording controller and window backend, with snapshots applied
// directly on the test's thread (which stands for the main thread).
class ModelContentFixture : public ::testing::Test {
protected:
    std::shared_ptr<HostAppModel> makeModel(bool withController = true) {
        HostAppModel::Dependencies deps;
        if (withController) {
            deps.controller = controller;
            deps.hostName = "Studio";
        } else {
            deps.startupError = "無法建立控制器";
            deps.retryStart = retryStart;
        }
        deps.permissionProvider = permissions;
        deps.mainQueue = mainQueue;
        deps.defaults = defaults;
        deps.windowBackend = backend;
        auto model = HostAppModel::make(std::move(deps));
        backend->presenter = &model->windows();
        return model;
    }

    // The model and the views belong to the main queue; this runs the work on it at once.
    void onMain(const std::function<void()>& work) { mainQueue->runSync(work); }
    void apply(HostAppModel& model, const hostcore::HostSessionSnapshot& s) {
        onMain([&] { model.apply(s); });
    }

public:
    static hostcore::HostSessionSnapshot snapshot() {
        hostcore::HostSessionSnapshot s = HostAppModel::initialSnapshot("Studio");
        s.listener = hostcore::HostListenerStatus::listening(57890);
        s.permissions = protocol::HostPermissionState{0x3};
        return s;
    }

    // A device whose key is 32 bytes of `seed` and whose fingerprint starts with seed, seed+1, ...
    static security::PairedPeer peer(std::string name, std::uint8_t seed, double pairedAt = 1000,
                                     std::optional<double> lastSeen = std::nullopt) {
        security::PairedPeer p;
        p.publicKey.rawRepresentation.assign(32, seed);
        for (int i = 0; i < 32; ++i) {
            p.fingerprint.bytes.push_back(static_cast<std::uint8_t>(seed + i));
        }
        p.name = std::move(name);
        p.pairedAt = platform::Date{pairedAt};
        if (lastSeen) {
            p.lastSeen = platform::Date{*lastSeen};
        }
        return p;
    }

    static hostcore::ClientConnectionSnapshot connection(std::string fingerprint) {
        hostcore::ClientConnectionSnapshot c;
        c.sessionID = protocol::UUID::random();
        c.clientName = "Ada 的 iPhone";
        c.deviceModel = "iPhone15,2";
        c.fingerprint = std::move(fingerprint);
        c.connectedAt = platform::Date{5000};
        return c;
    }

protected:
    // Controller operations other than the launch's handler installation and start.
    std::vector<std::string> controllerOperations() const {
        std::vector<std::string> ops;
        for (const auto& call : controller->calls()) {
            if (call != "setSnapshotHandler" && call != "start") {
                ops.push_back(call);
            }
        }
        return ops;
    }

    testsupport::ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> mainQueue = executor.makeQueue("main");
    std::shared_ptr<testsupport::FakeHostControllerPort> controller =
        std::make_shared<testsupport::FakeHostControllerPort>();
    std::shared_ptr<testsupport::FakePermissionProvider> permissions =
        std::make_shared<testsupport::FakePermissionProvider>();
    std::shared_ptr<platform::InMemoryPreferencesStore> defaults =
        std::make_shared<platform::InMemoryPreferencesStore>();
    std::shared_ptr<testsupport::FakeWindowBackend> backend = std::make_shared<testsupport::FakeWindowBackend>();
    // A model made without a controller gets this as its way to try the start again (none when
    // empty).
    std::function<void()> retryStart;
};

} // namespace druvel::ui
