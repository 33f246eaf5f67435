#include "app/ui/HostAppModel.h"
#include "app/ui/HostWindowKind.h"
#include "app/ui/HostWindowPresenter.h"
#include "app/uiqt/ApprovalWindowWidget.h"
#include "app/uiqt/DebugPanelWidget.h"
#include "app/uiqt/PairingAndDebugContentFactory.h"
#include "app/uiqt/PairingWindowWidget.h"
#include "app/uiqt/PermissionOnboardingWidget.h"
#include "app/uiqt/QtMainQueue.h"
#include "app/uiqt/QtWindowBackend.h"
#include "tests/app/uiqt/GalleryShot.h"
#include "tests/app/uiqt/SymbolPixels.h"
#include "app/uiqt/ContentWidgets.h"
#include "tests/support/FakeHostControllerPort.h"
#include "tests/support/FakeHostServices.h"
#include "tests/support/FakeWindowBackend.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace druvel::uiqt {
namespace {

using hostcore::HostSessionSnapshot;
using hostcore::PairingAttemptStatus;
using Strings = std::vector<std::string>;

template <typename T = QWidget>
T* find(QWidget& root, const char* name) {
    return root.findChild<T*>(QString::fromLatin1(name));
}

std::string text(QWidget& root, const char* name) {
    auto* label = find<QLabel>(root, name);
    return label ? label->text().toStdString() : "<no " + std::string(name) + ">";
}

// Handles events for `time`. (Not with a nested QEventLoop: once a test of the program has called
// QCoreApplication::exit, such a loop returns at once.)
void runLoopFor(std::chrono::milliseconds time) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < time.count()) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs the event loop until `drawn` holds, for at most a few of the debug panel's intervals (an
// instrumented build on a busy machine may be slow); whether it held.
bool drawnWithin(const std::function<bool()>& drawn) {
    QElapsedTimer clock;
    clock.start();
    while (!drawn() && clock.elapsed() < 5 * DebugPanelWidget::refreshInterval.count()) {
        runLoopFor(std::chrono::milliseconds(20));
    }
    return drawn();
}

void press(QWidget* target, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

// What is wrong with how the visible labels of a window are laid out: a label that overlaps another,
// is lower than its text needs at its width, is narrower than the narrowest form of its text (a
// word it cannot break, drawn past both edges), or reaches out of the window. Empty when the window
// lays out whole.
Strings layoutFaults(QWidget& window) {
    Strings faults;
    std::vector<std::pair<std::string, QRect>> shown;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window)) {
            continue;
        }
        const std::string name = label->objectName().toStdString();
        const QRect at(label->mapTo(&window, QPoint(0, 0)), label->size());
        if (!window.rect().contains(at)) {
            faults.push_back(name + " reaches out of the window");
        }
        const int needed =
            label->hasHeightForWidth() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        if (label->height() < needed) {
            faults.push_back(name + " is " + std::to_string(label->height()) + " high for a text of " +
                             std::to_string(needed));
        }
        if (label->width() < label->minimumSizeHint().width()) {
            faults.push_back(name + " is " + std::to_string(label->width()) + " wide for a text of at least " +
                             std::to_string(label->minimumSizeHint().width()));
        }
        for (const auto& [other, rect] : shown) {
            if (rect.intersects(at)) {
                faults.push_back(name + " overlaps " + other);
            }
        }
        shown.emplace_back(name, at);
    }
    return faults;
}

class PairingWindowsWidgetTest : public ::testing::Test {
protected:
    PairingWindowsWidgetTest() {
        ui::HostAppModel::Dependencies deps;
        deps.controller = controller;
        deps.permissionProvider = permissions;
        deps.mainQueue = mainQueue;
        deps.windowBackend = backend;
        deps.hostName = "工作室";
        model = ui::HostAppModel::make(std::move(deps));
        backend->presenter = &model->windows();
    }

    std::shared_ptr<testsupport::FakeHostControllerPort> controller =
        std::make_shared<testsupport::FakeHostControllerPort>();
    std::shared_ptr<testsupport::FakePermissionProvider> permissions =
        std::make_shared<testsupport::FakePermissionProvider>();
    std::shared_ptr<QtMainQueue> mainQueue = std::make_shared<QtMainQueue>("main");
    std::shared_ptr<testsupport::FakeWindowBackend> backend = std::make_shared<testsupport::FakeWindowBackend>();
    std::shared_ptr<ui::HostAppModel> model;
    platform::Date now{1000};
    std::function<platform::Date()> clock = [this] { return now; };
};

TEST_F(PairingWindowsWidgetTest, PairingCodeCountdownAndButtons) {
    HostSessionSnapshot s = ui::HostAppModel::initialSnapshot("工作室");
    s.pairing.code = security::PairingCode(7);
    s.pairing.expiresAt = platform::Date{1019.2};
    model->apply(s);
    PairingWindowWidget widget(model, clock);
    EXPECT_EQ(widget.width(), 460);
    EXPECT_EQ(text(widget, "pairing.code"), "000 007");
    EXPECT_EQ(find(widget, "pairing.code")->accessibleName().toStdString(), "配對碼 0 0 0 0 0 7");
    EXPECT_EQ(text(widget, "pairing.barText"), "剩餘 0:20");
    EXPECT_EQ(find(widget, "pairing.bar")->property("tone").toString().toStdString(), "orange");
    EXPECT_TRUE(find(widget, "pairing.regenerate")->isHidden());
    EXPECT_EQ(find<QPushButton>(widget, "pairing.close")->text().toStdString(), "關閉");

    // The bar counts down from the clock on its own schedule.
    now = platform::Date{1030};
    widget.refresh();
    EXPECT_EQ(text(widget, "pairing.barText"), "剩餘 0:00");

    // The code is used up and expires: the regenerate button appears and reaches the controller.
    s.pairing.code.reset();
    s.pairing.expiresAt.reset();
    s.pairing.attempt = PairingAttemptStatus::expired();
    model->apply(s);
    EXPECT_EQ(text(widget, "pairing.attemptLine"), "配對碼已過期");
    EXPECT_TRUE(find(widget, "pairing.status")->isHidden()) << "the expiry is said once";
    EXPECT_TRUE(find(widget, "pairing.statusSymbol")->isHidden());
    auto* regenerate = find<QPushButton>(widget, "pairing.regenerate");
    EXPECT_FALSE(regenerate->isHidden());
    controller->takeCalls();
    regenerate->click();
    EXPECT_EQ(controller->takeCalls(), Strings{"regenerateCode"});

    // Return does nothing while the button is "關閉"; once succeeded it is "完成" and Return closes.
    press(&widget, Qt::Key_Return);
    EXPECT_TRUE(controller->takeCalls().empty());
    s.pairing.attempt = PairingAttemptStatus::succeeded("小明");
    model->apply(s);
    EXPECT_EQ(find<QPushButton>(widget, "pairing.close")->text().toStdString(), "完成");
    EXPECT_EQ(text(widget, "pairing.attemptLine"), "已配對「小明」");
    EXPECT_FALSE(find(widget, "pairing.status")->isHidden());
    EXPECT_EQ(text(widget, "pairing.status"), "已與「小明」完成配對。");
}

// The instruction is the header's alone while a code waits, and the footer's note stands whole on
// one line in the interface font, whichever buttons are beside it.
TEST_F(PairingWindowsWidgetTest, InstructionOnceAndTheNoteOnOneLine) {
    HostSessionSnapshot s = ui::HostAppModel::initialSnapshot("工作室");
    s.pairing.code = security::PairingCode(42917);
    s.pairing.expiresAt = platform::Date{1100};
    model->apply(s);
    PairingWindowWidget widget(model, clock);
    widget.adjustSize();
    widget.show();
    QApplication::processEvents();
    // The instruction, said once, breaks after its last comma when it needs two lines; then each
    // line fits whole, so no word is split across them.
    auto* instruction = find<QLabel>(widget, "pairing.instruction");
    const QString shown = instruction->text();
    EXPECT_EQ(QString(shown).remove(QLatin1Char('\n')).toStdString(),
              "在 iPhone 上打開 Druvel，選擇「工作室」，然後輸入下面的配對碼。");
    for (const QString& line : shown.split(QLatin1Char('\n'))) {
        EXPECT_LE(QFontMetrics(instruction->font()).horizontalAdvance(line), instruction->contentsRect().width())
            << line.toStdString();
    }
    EXPECT_TRUE(find(widget, "pairing.status")->isHidden());

    for (const bool regenerateShown : {false, true}) {
        if (regenerateShown) {
            s.pairing.code.reset();
            s.pairing.expiresAt.reset();
            s.pairing.attempt = PairingAttemptStatus::expired();
            model->apply(s);
            widget.adjustSize();
            QApplication::processEvents();
            ASSERT_FALSE(find(widget, "pairing.regenerate")->isHidden());
        }
        auto* note = find<QLabel>(widget, "pairing.note");
        const int needed = QFontMetrics(note->font()).horizontalAdvance(note->text());
        EXPECT_LE(needed, note->contentsRect().width()) << "the note wraps";
        EXPECT_LT(note->heightForWidth(note->width()), 2 * QFontMetrics(note->font()).lineSpacing());
    }
    widget.hide();
}

TEST_F(PairingWindowsWidgetTest, ApprovalTakesNoKeyButEscape) {
    HostSessionSnapshot s = ui::HostAppModel::initialSnapshot("工作室");
    hostcore::PairingApprovalRequest r;
    r.id = protocol::UUID::random();
    r.clientName = "Eve\u202E\n的 iPhone";
    r.fingerprint = "a1b2c3d4";
    r.deadline = platform::Date{1059.1};
    s.approval = r;
    model->apply(s);
    ApprovalWindowWidget widget(model, clock);
    widget.show();
    QApplication::processEvents();
    EXPECT_EQ(widget.width(), 380);
    EXPECT_EQ(text(widget, "approval.question"), "允許「Eve的 iPhone」配對？");
    EXPECT_EQ(find<QLabel>(widget, "approval.question")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(find(widget, "approval.model")->isHidden());
    EXPECT_EQ(text(widget, "approval.countdown"), "60 秒後自動拒絕");

    auto* allow = find<QPushButton>(widget, "approval.allow");
    auto* deny = find<QPushButton>(widget, "approval.deny");
    EXPECT_FALSE(allow->isDefault());
    EXPECT_FALSE(allow->autoDefault());
    EXPECT_EQ(widget.focusWidget(), deny) << "focus starts on 「拒絕」";
    controller->takeCalls();
    for (QWidget* target : {static_cast<QWidget*>(allow), static_cast<QWidget*>(deny), static_cast<QWidget*>(&widget)}) {
        for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            press(target, key);
        }
    }
    EXPECT_TRUE(controller->takeCalls().empty()) << "no key approves or refuses but Escape";

    press(&widget, Qt::Key_Escape);
    EXPECT_EQ(controller->takeCalls(), Strings{"deny " + r.id.text()});

    // A new request: the buttons answer it.
    auto second = r;
    second.id = protocol::UUID::random();
    second.deviceModel = "iPhone15,2";
    s.approval = second;
    model->apply(s);
    EXPECT_FALSE(find(widget, "approval.model")->isHidden());
    allow->click();
    EXPECT_EQ(controller->takeCalls(), Strings{"allow " + second.id.text()});
    widget.hide();
}

// The pairing and approval windows are of the fixed-size kinds: sized once, for the state they
// open in. Each is opened as the host opens it, and walked through the states a person meets in
// order or opened in one; in every state the window lays out whole (see layoutFaults). The long
// names are the longest a phone can give: 64 bytes, one unbroken ASCII word, or Chinese. The states
// no other shot shows go to the gallery as these windows draw them.
TEST_F(PairingWindowsWidgetTest, EveryWindowStateLaysOutWhole) {
    const std::string asciiName(64, 'W');
    const std::string cjkName = "王小明的手機王小明的手機王小明的手機王小明2"; // 21 three-byte characters and "2"
    ASSERT_EQ(cjkName.size(), 64u);
    const auto failure = hostcore::PairingFailureReason::codeMismatch();
    const auto request = [](std::string name, std::string model) {
        hostcore::PairingApprovalRequest r;
        r.id = protocol::UUID::random();
        r.clientName = std::move(name);
        r.deviceModel = std::move(model);
        r.fingerprint = "a1b2c3d4";
        r.deadline = platform::Date{1059};
        return r;
    };
    // The controller's answer to a wrong code while the window is open: the failure and a new code.
    const auto failedWithANewCode = [&](HostSessionSnapshot& s) {
        s.pairing.code = security::PairingCode(669697);
        s.pairing.expiresAt = platform::Date{1120};
        s.pairing.attempt = PairingAttemptStatus::failed("小明的 iPhone", failure);
        s.pairing.lastFailure = failure;
    };
    struct State {
        const char* name;
        std::function<void(HostSessionSnapshot&)> set;
        const char* shot = nullptr; // the gallery's name for it
    };
    struct Walk {
        ui::HostWindowKind kind;
        std::vector<State> states; // the window opens in the first
    };
    const std::vector<Walk> walks = {
        {ui::HostWindowKind::pairing,
         {{"waiting",
           [](HostSessionSnapshot& s) {
               s.pairing.code = security::PairingCode(42917);
               s.pairing.expiresAt = platform::Date{1100};
           }},
          {"in progress, long name",
           [&](HostSessionSnapshot& s) {
               s.pairing.code.reset();
               s.pairing.expiresAt.reset();
               s.pairing.attempt = PairingAttemptStatus::inProgress(asciiName);
           }},
          {"failed with a new code", failedWithANewCode, "pairing-failed-new-code"},
          {"failed with a new code, long name",
           [&](HostSessionSnapshot& s) { s.pairing.attempt = PairingAttemptStatus::failed(cjkName, failure); }},
          {"locked out",
           [&](HostSessionSnapshot& s) {
               s.pairing.code.reset();
               s.pairing.expiresAt.reset();
               s.pairing.lockedOutUntil = platform::Date{1300};
               s.pairing.attempt = PairingAttemptStatus::failed(asciiName, failure);
           }},
          {"expired",
           [](HostSessionSnapshot& s) {
               s.pairing.lockedOutUntil.reset();
               s.pairing.lastFailure.reset();
               s.pairing.attempt = PairingAttemptStatus::expired();
           }}}},
        {ui::HostWindowKind::approval,
         {{"ordinary name", [&](HostSessionSnapshot& s) { s.approval = request("小明的 iPhone", "iPhone15,2"); }},
          {"64-byte Chinese name", [&](HostSessionSnapshot& s) { s.approval = request(cjkName, "iPhone15,2"); }},
          {"64-byte unbroken ASCII name",
           [&](HostSessionSnapshot& s) { s.approval = request(asciiName, asciiName); }}}},
        // A request with a long name usually opens the window.
        {ui::HostWindowKind::approval,
         {{"opened for a 64-byte unbroken ASCII name",
           [&](HostSessionSnapshot& s) { s.approval = request(asciiName, asciiName); }, "approval-long-ascii-name"}}},
        {ui::HostWindowKind::approval,
         {{"opened for a 64-byte Chinese name",
           [&](HostSessionSnapshot& s) { s.approval = request(cjkName, "iPhone15,2"); }, "approval-long-cjk-name"}}},
        {ui::HostWindowKind::pairing, {{"opened after a failure, with a new code", failedWithANewCode}}},
    };

    PairingAndDebugContentFactory factory;
    factory.model = model;
    factory.clock = clock;
    auto backend = std::make_shared<QtWindowBackend>(factory);
    ui::HostWindowPresenter presenter(backend);
    backend->setCloseObserver([&](const ui::PresentedWindow* window) { presenter.windowWillClose(window); });
    // Whatever the test ends on, its windows are gone with it: their timers read this fixture's clock.
    struct CloseAll {
        ui::HostWindowPresenter& presenter;
        ~CloseAll() {
            for (const auto kind : {ui::HostWindowKind::pairing, ui::HostWindowKind::approval}) {
                if (presenter.hasWindow(kind)) {
                    presenter.close(kind);
                }
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    } closeAll{presenter};
    for (const Walk& walk : walks) {
        HostSessionSnapshot s = ui::HostAppModel::initialSnapshot("工作室");
        for (const State& state : walk.states) {
            SCOPED_TRACE(std::string(ui::rawValue(walk.kind)) + ": " + state.name);
            state.set(s);
            model->apply(s);
            if (!presenter.hasWindow(walk.kind)) {
                ui::WindowRootView root;
                root.kind = walk.kind;
                presenter.open(std::move(root));
            }
            QWidget& window = QtWindowBackend::widget(*presenter.window(walk.kind));
            QApplication::processEvents();
            ASSERT_EQ(window.minimumSize(), window.maximumSize()) << "a window of a fixed-size kind";
            EXPECT_EQ(layoutFaults(window), Strings{});
            if (state.shot) {
                const int width = walk.kind == ui::HostWindowKind::pairing ? ui::PairingContent::width
                                                                           : ui::ApprovalContent::width;
                saveGalleryShot(window, state.shot, width, false, true);
                window.show(); // the shot hides what it took
            }
        }
        presenter.close(walk.kind);
        QApplication::processEvents();
    }
}

TEST_F(PairingWindowsWidgetTest, PermissionsFollowTheProviderWhileShown) {
    permissions->setState(protocol::HostPermissionState::postEvents);
    int done = 0;
    PermissionOnboardingWidget widget(permissions, mainQueue, [&] { ++done; }, [] {});
    EXPECT_EQ(widget.width(), 540);
    EXPECT_FALSE(permissions->hasObserver());
    widget.show();
    EXPECT_TRUE(permissions->hasObserver());
    EXPECT_EQ(find(widget, "permissions.card.screenRecording")->accessibleName().toStdString(), "螢幕錄製：無法使用");
    EXPECT_EQ(find(widget, "permissions.card.postEvents")->accessibleName().toStdString(), "模擬輸入：可以使用");
    EXPECT_FALSE(find(widget, "permissions.relaunch")->isHidden());
    // A missing ability is checked again on request; no settings page exists to be opened.
    EXPECT_EQ(find<QPushButton>(widget, "permissions.card.screenRecording.request")->text().toStdString(), "重新檢查");
    EXPECT_EQ(widget.findChild<QPushButton*>("permissions.card.screenRecording.settings"), nullptr);
    EXPECT_EQ(find<QPushButton>(widget, "permissions.done")->text().toStdString(), "稍後再說");
    press(&widget, Qt::Key_Return);
    EXPECT_EQ(done, 0) << "「稍後再說」 is not the default action";

    widget.model().state().set(protocol::HostPermissionState{0x3});
    EXPECT_EQ(find(widget, "permissions.card.screenRecording")->accessibleName().toStdString(), "螢幕錄製：可以使用");
    EXPECT_TRUE(find(widget, "permissions.relaunch")->isHidden());
    EXPECT_FALSE(find(widget, "permissions.card.screenRecording.request")->isVisible());
    EXPECT_EQ(find<QPushButton>(widget, "permissions.done")->text().toStdString(), "完成");
    press(&widget, Qt::Key_Return);
    EXPECT_EQ(done, 1);

    widget.hide();
    EXPECT_FALSE(permissions->hasObserver());
    EXPECT_EQ(permissions->removals(), 1);
}

// The symbols are drawn in the colours of their meaning, read from the drawn pixels: the success
// check green, the hand of a pending approval and the lockout lock orange, the failure warning
// orange, the plain information symbol neither.
TEST_F(PairingWindowsWidgetTest, PairingSymbolsAreDrawnInTheirColours) {
    const QColor green = contentColor(ui::ContentColor::green, nullptr);
    const QColor orange = contentColor(ui::ContentColor::orange, nullptr);
    HostSessionSnapshot s = ui::HostAppModel::initialSnapshot("工作室");
    s.pairing.attempt = PairingAttemptStatus::succeeded("小明");
    model->apply(s);
    PairingWindowWidget widget(model, clock);
    auto symbol = [&](const char* name) { return labelSymbol(find<QLabel>(widget, name)); };
    EXPECT_GT(shareInColor(symbol("pairing.attemptSymbol"), green), 0.5);
    EXPECT_GT(shareInColor(symbol("pairing.statusSymbol"), green), 0.5);

    s.pairing.attempt = PairingAttemptStatus::awaitingApproval("小明");
    model->apply(s);
    EXPECT_GT(shareInColor(symbol("pairing.attemptSymbol"), orange), 0.5);
    EXPECT_EQ(shareInColor(symbol("pairing.statusSymbol"), orange), 0.0);
    EXPECT_EQ(shareInColor(symbol("pairing.statusSymbol"), green), 0.0);

    s.pairing.attempt = PairingAttemptStatus::failed(std::nullopt, hostcore::PairingFailureReason::codeMismatch());
    s.pairing.lockedOutUntil = platform::Date{1200};
    model->apply(s);
    EXPECT_GT(shareInColor(symbol("pairing.lockoutSymbol"), orange), 0.5);
    EXPECT_GT(shareInColor(symbol("pairing.statusSymbol"), orange), 0.5);
}

// A granted permission's card has a green border, one not granted a neutral one; the badges'
// symbols are green and orange. Read from the window as drawn.
TEST_F(PairingWindowsWidgetTest, PermissionCardBorderAndBadgesInTheirColours) {
    permissions->setState(protocol::HostPermissionState::postEvents);
    PermissionOnboardingWidget widget(permissions, mainQueue, [] {}, [] {});
    widget.show();
    QApplication::processEvents();
    auto borderPixel = [&](const char* card) {
        QWidget* frame = find(widget, card);
        const QImage image = widget.grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const QPoint at = frame->mapTo(&widget, QPoint(0, frame->height() / 2));
        return QColor(image.pixel(static_cast<int>(at.x() * ratio), static_cast<int>(at.y() * ratio)));
    };
    auto greenish = [](const QColor& c) { return c.green() - c.red() > 25 && c.green() - c.blue() > 25; };
    const QColor granted = borderPixel("permissions.card.postEvents");
    const QColor missing = borderPixel("permissions.card.screenRecording");
    EXPECT_TRUE(greenish(granted)) << granted.name().toStdString();
    EXPECT_FALSE(greenish(missing)) << missing.name().toStdString();
    EXPECT_LT(std::abs(missing.red() - missing.green()), 12) << missing.name().toStdString();
    EXPECT_GT(shareInColor(labelSymbol(find<QLabel>(widget, "permissions.card.postEvents.badgeSymbol")),
                           contentColor(ui::ContentColor::green, nullptr)),
              0.5);
    EXPECT_GT(shareInColor(labelSymbol(find<QLabel>(widget, "permissions.card.screenRecording.badgeSymbol")),
                           contentColor(ui::ContentColor::orange, nullptr)),
              0.5);

    widget.model().state().set(protocol::HostPermissionState{0x3});
    QApplication::processEvents();
    EXPECT_TRUE(greenish(borderPixel("permissions.card.screenRecording")));
    widget.hide();
}

TEST_F(PairingWindowsWidgetTest, DebugEventsNewestFirstAndScrolledOnlyForNewOnes) {
    HostSessionSnapshot s = ui::HostAppModel::initialSnapshot("工作室");
    for (std::int64_t id = 1; id <= 60; ++id) {
        s.appendEvent({id, platform::Date{double(id)}, "第 " + std::to_string(id) + " 行"});
    }
    model->apply(s);
    DebugPanelWidget widget(model, [] { return nullptr; }, [](platform::Date d) {
        return std::to_string(static_cast<int>(d.sinceReferenceDate));
    });
    widget.resize(820, 300);
    widget.show();
    QApplication::processEvents();
    auto* list = find<QListWidget>(widget, "debug.events");
    ASSERT_EQ(list->count(), 60);
    EXPECT_EQ(list->item(0)->text().toStdString(), "60  第 60 行");
    EXPECT_EQ(list->verticalScrollBar()->value(), 0) << "first draw starts at the top";

    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    s.appendEvent({61, platform::Date{61}, "新的一行"});
    model->apply(s);
    QApplication::processEvents();
    EXPECT_EQ(list->item(0)->text().toStdString(), "61  新的一行");
    EXPECT_EQ(list->verticalScrollBar()->value(), 0) << "scrolled to the new event";

    // Selected event lines can be copied with the list's Copy shortcut.
    list->item(0)->setSelected(true);
    list->item(1)->setSelected(true);
    for (QAction* action : list->actions()) {
        if (action->shortcut() == QKeySequence(QKeySequence::Copy)) {
            action->trigger();
        }
    }
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "61  新的一行\n60  第 60 行");
    widget.hide();
}

// When the host could not start, the panel's permissions are those the menu and the permissions
// window show (the provider's reading), not the empty ones of a snapshot no controller filled.
TEST_F(PairingWindowsWidgetTest, DebugPermissionsAfterAFailedStartAreTheProvidersReading) {
    permissions->setState(protocol::HostPermissionState::screenRecording | protocol::HostPermissionState::postEvents);
    ui::HostAppModel::Dependencies deps;
    deps.permissionProvider = permissions;
    deps.mainQueue = mainQueue;
    deps.windowBackend = backend;
    deps.startupError = "無法啟動";
    const auto failed = ui::HostAppModel::make(std::move(deps));
    DebugPanelWidget widget(failed, [] { return nullptr; });
    widget.show();
    QApplication::processEvents();
    auto* row = find<QLabel>(widget, "debug.section.0.value.3");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->accessibleName().toStdString(), "權限");
    EXPECT_EQ(row->text().toStdString(), "螢幕錄製 ✓ · 模擬輸入 ✓");
}

TEST_F(PairingWindowsWidgetTest, DebugFiguresChangeInPlaceAndRowsAreBuiltAnewOnlyWhenTheyChange) {
    // While a phone watches, the figures change several times a second: the elements showing them
    // stay the same ones, so that an assistive technology reading the panel keeps reaching them.
    HostSessionSnapshot s = ui::HostAppModel::initialSnapshot("工作室");
    s.listener = hostcore::HostListenerStatus::listening(57890);
    s.connection = hostcore::ClientConnectionSnapshot{};
    s.connection->clientName = "小明的 iPhone";
    s.connection->sentFPS = 30;
    s.appendEvent({1, platform::Date{1000}, "iPhone 已連線"});
    model->apply(s);
    DebugPanelWidget widget(model, [] { return nullptr; });
    widget.resize(820, 520);
    widget.show();
    QApplication::processEvents();
    QPointer<QLabel> frames = find<QLabel>(widget, "debug.section.1.value.4");
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(frames->accessibleName().toStdString(), "畫面");
    EXPECT_TRUE(frames->text().toStdString().ends_with(" 30 fps")) << frames->text().toStdString();
    auto* list = find<QListWidget>(widget, "debug.events");
    ASSERT_EQ(list->count(), 1);
    list->item(0)->setData(Qt::UserRole + 1, QStringLiteral("kept"));

    s.connection->sentFPS = 31;
    model->apply(s);
    QApplication::processEvents();
    ASSERT_NE(frames, nullptr) << "the value's element was replaced";
    EXPECT_TRUE(frames->text().toStdString().ends_with(" 31 fps")) << frames->text().toStdString();
    EXPECT_EQ(frames->accessibleDescription(), frames->text());
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->data(Qt::UserRole + 1).toString().toStdString(), "kept")
        << "the event list was rebuilt though its events stayed";

    // A section that comes builds the sections anew; a new event the list. It comes within the
    // second after the last drawing, and is drawn when that second is over.
    s.connection->stats = transport::TransportStats{};
    s.appendEvent({2, platform::Date{1001}, "收到統計"});
    model->apply(s);
    EXPECT_TRUE(drawnWithin([&] { return list->count() == 2; }));
    EXPECT_EQ(frames, nullptr);
    EXPECT_TRUE(text(widget, "debug.section.1.value.4").ends_with(" 31 fps"));
    EXPECT_NE(find<QLabel>(widget, "debug.section.2.title"), nullptr);
    ASSERT_EQ(list->count(), 2);
    EXPECT_TRUE(list->item(0)->text().toStdString().ends_with("收到統計"));
    widget.hide();
}

// The shown panel draws at most once a second: a burst of snapshots is drawn once at its start and
// once, with the newest, when the second is over. Hidden, it draws nothing until it shows.
TEST_F(PairingWindowsWidgetTest, DebugPanelDrawsAtMostOnceASecondAndNothingWhileHidden) {
    HostSessionSnapshot s = ui::HostAppModel::initialSnapshot("工作室");
    s.listener = hostcore::HostListenerStatus::listening(57890);
    s.connection = hostcore::ClientConnectionSnapshot{};
    s.connection->clientName = "小明的 iPhone";
    s.connection->sentFPS = 1;
    model->apply(s);
    DebugPanelWidget widget(model, [] { return nullptr; });
    widget.resize(820, 520);
    const auto drawnFPS = [&] { return text(widget, "debug.section.1.value.4"); };
    const auto fpsText = [](int fps) { return " " + std::to_string(fps) + " fps"; };

    // Hidden: nothing is drawn, whatever comes.
    for (int fps = 2; fps <= 20; ++fps) {
        s.connection->sentFPS = fps;
        model->apply(s);
        ASSERT_TRUE(drawnFPS().ends_with(fpsText(1))) << drawnFPS();
    }
    widget.show();
    QApplication::processEvents();
    EXPECT_TRUE(drawnFPS().ends_with(fpsText(20))) << "the newest as it shows: " << drawnFPS();

    // Shown: the first change after a quiet second at once, the rest of the burst not before the
    // second is over, then the newest.
    runLoopFor(DebugPanelWidget::refreshInterval + std::chrono::milliseconds(100));
    s.connection->sentFPS = 21;
    model->apply(s);
    EXPECT_TRUE(drawnFPS().ends_with(fpsText(21))) << drawnFPS();
    for (int fps = 22; fps <= 40; ++fps) {
        s.connection->sentFPS = fps;
        model->apply(s);
        ASSERT_TRUE(drawnFPS().ends_with(fpsText(21))) << "drawn within the second: " << drawnFPS();
    }
    EXPECT_TRUE(drawnWithin([&] { return drawnFPS().ends_with(fpsText(40)); })) << drawnFPS();

    // Hidden before the second of a burst is over: the burst's newest shows with the panel.
    for (int fps = 41; fps <= 50; ++fps) {
        s.connection->sentFPS = fps;
        model->apply(s);
    }
    widget.hide();
    runLoopFor(DebugPanelWidget::refreshInterval + std::chrono::milliseconds(100));
    EXPECT_TRUE(drawnFPS().ends_with(fpsText(40))) << drawnFPS();
    widget.show();
    QApplication::processEvents();
    EXPECT_TRUE(drawnFPS().ends_with(fpsText(50))) << drawnFPS();
    widget.hide();
}

// Renders each window in its main states to PNG files in the artefacts folder ("ui-gallery"), each
// checked to be drawn (not one flat colour) and as wide as the window is, under the title the
// window backend gives its kind.
TEST_F(PairingWindowsWidgetTest, Gallery) {
    const auto titled = [](QWidget& widget, ui::HostWindowKind kind) {
        const std::string_view title = ui::hostWindowSettings(kind).title;
        widget.setWindowTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    };
    const auto check = [](QWidget& widget, const std::string& name, int width) {
        saveGalleryShot(widget, name, width, true, true);
    };

    HostSessionSnapshot s = ui::HostAppModel::initialSnapshot("工作室");
    s.pairing.code = security::PairingCode(42917);
    s.pairing.expiresAt = platform::Date{1100};
    model->apply(s);
    {
        PairingWindowWidget w(model, clock);
        titled(w, ui::HostWindowKind::pairing);
        check(w, "pairing-code", 460);
        s.pairing.code.reset();
        s.pairing.lockedOutUntil = platform::Date{1299.4};
        model->apply(s);
        check(w, "pairing-lockout", 460);
        s.pairing.lockedOutUntil.reset();
        s.pairing.attempt = PairingAttemptStatus::inProgress("小明的 iPhone");
        model->apply(s);
        check(w, "pairing-in-progress", 460);
        s.pairing.attempt = PairingAttemptStatus::succeeded("小明的 iPhone");
        model->apply(s);
        check(w, "pairing-succeeded", 460);
        s.pairing.attempt = PairingAttemptStatus::expired();
        model->apply(s);
        check(w, "pairing-expired", 460);
        s.pairing.attempt = PairingAttemptStatus::succeeded("小明的 iPhone");
    }
    {
        ApprovalWindowWidget w(model, clock);
        titled(w, ui::HostWindowKind::approval);
        check(w, "approval-empty", 380);
        hostcore::PairingApprovalRequest r;
        r.id = protocol::UUID::random();
        r.clientName = "小明的 iPhone";
        r.deviceModel = "iPhone15,2";
        r.fingerprint = "a1b2c3d4";
        r.deadline = platform::Date{1045};
        s.approval = r;
        model->apply(s);
        check(w, "approval-request", 380);
    }
    for (std::uint8_t raw : {0, 3}) {
        permissions->setState(protocol::HostPermissionState{raw});
        PermissionOnboardingWidget w(permissions, mainQueue, [] {}, [] {});
        titled(w, ui::HostWindowKind::permissions);
        check(w, raw == 0 ? "permissions-none" : "permissions-all", 540);
    }
    {
        s.listener = hostcore::HostListenerStatus::listening(57890);
        s.appendEvent({1, platform::Date{1000}, "iPhone 已連線"});
        model->apply(s);
        DebugPanelWidget w(model, [] { return nullptr; });
        titled(w, ui::HostWindowKind::debug);
        w.resize(820, 520);
        saveGalleryShot(w, "debug", 820, false, true);

        // A phone streaming one X11 display: its row is in pixels.
        hostcore::ClientConnectionSnapshot connection;
        connection.clientName = "小明的 iPhone";
        connection.deviceModel = "iPhone15,2";
        connection.systemVersion = "iOS 17.5";
        connection.phase = hostcore::ClientConnectionPhase::streaming();
        connection.sentFPS = 60;
        protocol::DisplayInfo display;
        display.name = "內建顯示器";
        display.size = {1280, 720};
        display.pixelSize = {1280, 720};
        display.backingScale = 1;
        display.refreshRate = 60;
        connection.activeDisplay = display;
        s.connection = connection;
        model->apply(s);
        QApplication::processEvents();
        saveGalleryShot(w, "debug-connected", 820, false, true);
    }
}

} // namespace
} // namespace druvel::uiqt
