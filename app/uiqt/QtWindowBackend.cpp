#include "app/uiqt/QtWindowBackend.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <utility>

namespace druvel::uiqt {
namespace {

class HostWindowWidget final : public QWidget {
public:
    std::function<void()> willClose;

protected:
    void closeEvent(QCloseEvent* event) override {
        // Taken out first: the notice may drop the last reference to this window's record.
        if (auto notify = std::exchange(willClose, nullptr)) {
            notify();
        }
        QWidget::closeEvent(event);
    }
};

class QtPresentedWindow final : public ui::PresentedWindow {
public:
    explicit QtPresentedWindow(HostWindowWidget* widget) : widget(widget) {}
    ~QtPresentedWindow() override {
        // The record may go while the widget is still inside its own close event.
        widget->willClose = nullptr;
        widget->deleteLater();
    }
    HostWindowWidget* widget;
};

QtPresentedWindow& as(ui::PresentedWindow& window) {
    return static_cast<QtPresentedWindow&>(window);
}

} // namespace

QtWindowBackend::QtWindowBackend(ContentFactory content)
    : content_(std::move(content)),
      closeObserver_(std::make_shared<std::function<void(const ui::PresentedWindow*)>>()) {}

void QtWindowBackend::setCloseObserver(std::function<void(const ui::PresentedWindow*)> observer) {
    *closeObserver_ = std::move(observer);
}

QWidget& QtWindowBackend::widget(ui::PresentedWindow& window) {
    return *as(window).widget;
}

void QtWindowBackend::activateApplication() {
    // X11 has no application-wide activation; the window itself is raised and activated when shown.
}

std::shared_ptr<ui::PresentedWindow> QtWindowBackend::makeWindow(ui::WindowRootView root) {
    auto* widget = new HostWindowWidget;
    widget->setAttribute(Qt::WA_DeleteOnClose, false);   // kept until the presenter forgets it
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    std::unique_ptr<QWidget> content = content_ ? content_(root) : nullptr;
    if (!content) {
        auto label = std::make_unique<QLabel>(QString::fromUtf8(ui::hostWindowSettings(root.kind).title.data(),
                                                                static_cast<qsizetype>(ui::hostWindowSettings(root.kind).title.size())));
        label->setTextFormat(Qt::PlainText);
        label->setMargin(40);
        content = std::move(label);
    }
    layout->addWidget(content.release());
    auto window = std::make_shared<QtPresentedWindow>(widget);
    const auto* record = window.get();
    widget->willClose = [observer = closeObserver_, record] {
        if (*observer) {
            (*observer)(record);
        }
    };
    return window;
}

ui::WindowSize QtWindowBackend::fittingSize(ui::PresentedWindow& window) {
    const QSize hint = as(window).widget->sizeHint();
    return {static_cast<double>(hint.width()), static_cast<double>(hint.height())};
}

void QtWindowBackend::setContentSize(ui::PresentedWindow& window, ui::WindowSize size) {
    as(window).widget->resize(static_cast<int>(std::ceil(size.width)), static_cast<int>(std::ceil(size.height)));
}

void QtWindowBackend::configure(ui::PresentedWindow& window, const ui::HostWindowSettings& settings) {
    QWidget* widget = as(window).widget;
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if ((settings.styleMask & ui::HostWindowSettings::closable) != 0) {
        flags |= Qt::WindowCloseButtonHint;
    }
    if ((settings.styleMask & ui::HostWindowSettings::miniaturizable) != 0) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    if (settings.isResizable()) {
        flags |= Qt::WindowMaximizeButtonHint;
    }
    if (settings.floating) {
        flags |= Qt::WindowStaysOnTopHint;
    }
    widget->setWindowFlags(flags);
    widget->setWindowTitle(QString::fromUtf8(settings.title.data(), static_cast<qsizetype>(settings.title.size())));
    const QString identifier =
        QString::fromUtf8(settings.identifier.data(), static_cast<qsizetype>(settings.identifier.size()));
    widget->setObjectName(identifier);
    widget->setWindowRole(identifier);
    if (!settings.isResizable()) {
        widget->setFixedSize(widget->size());
    } else if (settings.minimumSizeFromContent) {
        widget->setMinimumSize(widget->minimumSizeHint());
    }
}

void QtWindowBackend::center(ui::PresentedWindow& window) {
    QWidget* widget = as(window).widget;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        widget->move(available.center() - QPoint(widget->width() / 2, widget->height() / 2));
    }
}

void QtWindowBackend::makeKeyAndOrderFront(ui::PresentedWindow& window) {
    QWidget* widget = as(window).widget;
    widget->show();
    widget->raise();
    widget->activateWindow();
}

void QtWindowBackend::requestClose(ui::PresentedWindow& window) {
    as(window).widget->close();
}

} // namespace druvel::uiqt
