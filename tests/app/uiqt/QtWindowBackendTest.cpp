#include "app/uiqt/QtWindowBackend.h"

#include "app/ui/HostAppModel.h"
#include "app/uiqt/QtMainQueue.h"
#include "tests/support/FakeHostControllerPort.h"
#include "tests/support/FakeHostServices.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace druvel::uiqt {
namespace {

using ui::HostWindowKind;

class QtWindowBackendTest : public ::testing::Test {
protected:
    QtWindowBackendTest() {
        ui::HostAppModel::Dependencies deps;
        deps.controller = controller;
        deps.permissionProvider = permissions;
        deps.mainQueue = mainQueue;
        deps.windowBackend = backend;
        model = ui::HostAppModel::make(std::move(deps));
        backend->setCloseObserver([this](const ui::PresentedWindow* window) {
            model->windows().windowWillClose(window);
        });
    }
    ~QtWindowBackendTest() override {
        for (HostWindowKind kind : ui::allHostWindowKinds) {
            model->windows().close(kind);
        }
        QApplication::processEvents();
    }

    void open(HostWindowKind kind) {
        switch (kind) {
        case HostWindowKind::pairing: model->openPairingWindow(); break;
        case HostWindowKind::approval: model->openApprovalWindow(); break;
        case HostWindowKind::pairedDevices: model->openPairedDevicesWindow(); break;
        case HostWindowKind::permissions: model->openPermissionsWindow(); break;
        case HostWindowKind::debug: model->openDebugWindow(); break;
        }
    }
    QWidget* widget(HostWindowKind kind) {
        auto window = model->windows().window(kind);
        return window ? &QtWindowBackend::widget(*window) : nullptr;
    }

    std::shared_ptr<testsupport::FakeHostControllerPort> controller =
        std::make_shared<testsupport::FakeHostControllerPort>();
    std::shared_ptr<testsupport::FakePermissionProvider> permissions =
        std::make_shared<testsupport::FakePermissionProvider>();
    std::shared_ptr<QtMainQueue> mainQueue = std::make_shared<QtMainQueue>("main");
    std::shared_ptr<QtWindowBackend> backend = std::make_shared<QtWindowBackend>();
    std::shared_ptr<ui::HostAppModel> model;
};

TEST_F(QtWindowBackendTest, EveryKindGetsItsTitleRoleSizeRuleAndLevel) {
    for (HostWindowKind kind : ui::allHostWindowKinds) {
        SCOPED_TRACE(std::string(ui::rawValue(kind)));
        open(kind);
        QWidget* w = widget(kind);
        ASSERT_NE(w, nullptr);
        const auto settings = ui::hostWindowSettings(kind);
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->isWindow());
        EXPECT_EQ(w->windowTitle().toStdString(), settings.title);
        EXPECT_EQ(w->objectName().toStdString(), settings.identifier);
        EXPECT_EQ(w->windowRole().toStdString(), settings.identifier);
        EXPECT_EQ(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint), kind == HostWindowKind::approval);
        EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        const bool fixed = w->minimumSize() == w->maximumSize();
        EXPECT_EQ(fixed, !settings.isResizable());
        EXPECT_EQ(w->windowFlags().testFlag(Qt::WindowMinimizeButtonHint), settings.isResizable());
        // The content's fitting size, plus the kind's extra height.
        const QSize hint = w->sizeHint();
        EXPECT_EQ(w->width(), hint.width());
        EXPECT_EQ(w->height(), hint.height() + static_cast<int>(settings.extraHeight));
        if (settings.isResizable()) {
            EXPECT_EQ(w->minimumSize(), w->minimumSizeHint());
        }
    }
}

TEST_F(QtWindowBackendTest, TitleBarCloseRunsTheHandlerOnceAndReopenBuildsANewWindow) {
    const auto request = protocol::UUID::random();
    auto s = ui::HostAppModel::initialSnapshot("Studio");
    s.approval = hostcore::PairingApprovalRequest{request, "小明", "", "", platform::Date{1}};
    model->launch();
    controller->takeCalls();
    controller->publish(s);
    QApplication::processEvents();
    QWidget* first = widget(HostWindowKind::approval);
    ASSERT_NE(first, nullptr);

    first->close();   // as the title-bar button does
    EXPECT_EQ(widget(HostWindowKind::approval), nullptr);
    EXPECT_EQ(controller->takeCalls(), std::vector<std::string>{"deny " + request.text()});
    QApplication::processEvents();

    model->openApprovalWindow();
    ASSERT_NE(widget(HostWindowKind::approval), nullptr);
    EXPECT_TRUE(widget(HostWindowKind::approval)->isVisible());
}

TEST_F(QtWindowBackendTest, OpeningAnOpenKindRaisesTheSameWidget) {
    model->openDebugWindow();
    QWidget* first = widget(HostWindowKind::debug);
    first->hide();
    model->openDebugWindow();
    EXPECT_EQ(widget(HostWindowKind::debug), first);
    EXPECT_TRUE(first->isVisible());
}

} // namespace
} // namespace druvel::uiqt
