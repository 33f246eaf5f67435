#include "app/ui/SessionControllerPort.h"

#include "app/ui/HostAppModel.h"
#include "app/ui/HostStatusPresentation.h"
#include "tests/app/session/ControllerHarness.h"
#include "tests/support/FakeWindowBackend.h"

#include <gtest/gtest.h>

namespace druvel::ui {
namespace {

// The application model over the real controller, both on virtual time: the port's operations
// reach the controller, and its snapshots reach the model on the main queue.
class SessionControllerPortTest : public session::test::ControllerHarness {
protected:
    SessionControllerPortTest() {
        HostAppModel::Dependencies deps;
        deps.controller = port;
        deps.mainQueue = mainQueue;
        deps.windowBackend = backend;
        deps.hostName = "Studio";
        model = HostAppModel::make(std::move(deps));
        backend->presenter = &model->windows();
    }

    std::shared_ptr<platform::SerialQueue> mainQueue = executor.makeQueue("main");
    std::shared_ptr<SessionControllerPort> port = std::make_shared<SessionControllerPort>(controller);
    std::shared_ptr<testsupport::FakeWindowBackend> backend = std::make_shared<testsupport::FakeWindowBackend>();
    std::shared_ptr<HostAppModel> model;
};

TEST_F(SessionControllerPortTest, SnapshotsAndOperationsCrossThePort) {
    model->launch();
    run();
    listener->becomeReady(57890);
    run();
    EXPECT_TRUE(model->snapshot().get().listener.is<hostcore::HostListenerStatus::Listening>());
    EXPECT_EQ(model->snapshot().get(), snapshot());
    EXPECT_EQ(HostStatusPresentation::make(model->snapshot().get(), std::nullopt).title, "等待 iPhone 連線");

    model->openPairingWindow();
    run();
    EXPECT_TRUE(model->snapshot().get().pairing.isOpen);
    EXPECT_TRUE(model->windows().hasWindow(HostWindowKind::pairing));

    model->closePairingWindow();   // through the window's close handler
    run();
    EXPECT_FALSE(model->snapshot().get().pairing.isOpen);

    port->stop();
    run();
    EXPECT_TRUE(model->snapshot().get().listener.is<hostcore::HostListenerStatus::Stopped>());
}

} // namespace
} // namespace druvel::ui
