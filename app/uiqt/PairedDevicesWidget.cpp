#include "app/uiqt/PairedDevicesWidget.h"

#include "app/ui/HostAppModel.h"
#include "app/uiqt/ContentWidgets.h"
#include "app/uiqt/SymbolIcon.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

namespace druvel::uiqt {

namespace {

QString text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QLabel* plainLabel(std::string_view content, const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text(content));
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QColor secondaryColor(const QWidget* widget) { return contentColor(ui::ContentColor::secondary, widget); }

QLabel* symbolLabel(std::string_view symbol, int size, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("symbol"));
    label->setPixmap(tintedSymbolPixmap(symbol, size, color, parent->devicePixelRatioF()));
    label->setFixedWidth(28);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

void setSecondary(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, secondaryColor(widget));
    widget->setPalette(palette);
}

void setSmaller(QWidget* widget, int points) {
    QFont font = widget->font();
    font.setPointSize(std::max(6, font.pointSize() - points));
    widget->setFont(font);
}

} // namespace

PairedDevicesWidget::PairedDevicesWidget(std::shared_ptr<ui::PairedDevicesView> view,
                                         std::function<platform::Date()> now, QWidget* parent)
    : QWidget(parent), view_(std::move(view)), now_(std::move(now)) {
    setMinimumSize(460, 280);
    auto* outer = new QVBoxLayout(this);
    outerLayout_ = outer;
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("pairedDevices.list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    listContent_ = new QWidget(scroll);
    listLayout_ = new QVBoxLayout(listContent_);
    scroll->setWidget(listContent_);
    outer->addWidget(scroll, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    outer->addWidget(divider);

    auto* footer = new QWidget(this);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(12, 12, 12, 12);
    auto* note = plainLabel(ui::pairedDevicesText::footerNote, "pairedDevices.footer.note", footer);
    setSecondary(note);
    setSmaller(note, 1);
    footerLayout->addWidget(note);
    footerLayout->addStretch(1);
    auto* pair = new QPushButton(text(ui::pairedDevicesText::pairNewDevice), footer);
    pair->setObjectName(QStringLiteral("pairedDevices.footer.pair"));
    connect(pair, &QPushButton::clicked, this, [this] { view_->openPairingWindow(); });
    footerLayout->addWidget(pair);
    outer->addWidget(footer);

    observation_ = view_->model().snapshot().subscribe([this] { render(); });
    noticeObservation_ = view_->model().lostPairingsNotice().subscribe([this] { render(); });
    render();
}

PairedDevicesWidget::~PairedDevicesWidget() {
    observation_.cancel();
    noticeObservation_.cancel();
}

void PairedDevicesWidget::showNotice(const std::optional<ui::NoticeBanner>& notice) {
    if (!notice) {
        if (notice_ != nullptr) {
            // Its own button may be the caller.
            notice_->hide();
            notice_->setParent(nullptr);
            std::exchange(notice_, nullptr)->deleteLater();
        }
        return;
    }
    if (notice_ != nullptr) {
        return;
    }
    notice_ = new QWidget(this);
    auto* holder = new QVBoxLayout(notice_);
    holder->setContentsMargins(12, 12, 12, 0);
    holder->addWidget(noticeFrame(*notice, QStringLiteral("pairedDevices.notice"), {.symbolSize = 20, .spacing = 10},
                                  [this] { view_->dismissNotice(); }, notice_));
    outerLayout_->insertWidget(0, notice_);
    if (isVisible()) {
        notice_->show();
    }
}

void PairedDevicesWidget::render() {
    // The old rows go after the current event, since a row's own button may be the caller.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the tree at once, so lookups by name find only the new rows.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    const ui::PairedDevicesContent content = view_->content(now_());
    showNotice(content.notice);
    if (content.showsPlaceholder) {
        auto* placeholder = new QWidget(listContent_);
        placeholder->setObjectName(QStringLiteral("pairedDevices.placeholder"));
        auto* layout = new QVBoxLayout(placeholder);
        layout->addStretch(1);
        auto* icon = new QLabel(placeholder);
        icon->setPixmap(tintedSymbolPixmap(ui::pairedDevicesText::placeholderSymbol, 40, secondaryColor(placeholder),
                                           placeholder->devicePixelRatioF()));
        icon->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon);
        auto* title = plainLabel(ui::pairedDevicesText::placeholderTitle, "title", placeholder);
        title->setAlignment(Qt::AlignCenter);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        layout->addWidget(title);
        auto* description = plainLabel(ui::pairedDevicesText::placeholderDescription, "description", placeholder);
        description->setAlignment(Qt::AlignCenter);
        description->setWordWrap(true);
        setSecondary(description);
        layout->addWidget(description);
        auto* button = new QPushButton(text(ui::pairedDevicesText::pairNewDevice), placeholder);
        button->setObjectName(QStringLiteral("pairedDevices.placeholder.pair"));
        connect(button, &QPushButton::clicked, this, [this] { view_->openPairingWindow(); });
        layout->addWidget(button, 0, Qt::AlignCenter);
        layout->addStretch(1);
        listLayout_->addWidget(placeholder, 1);
        return;
    }
    int index = 0;
    for (const auto& row : content.rows) {
        auto* widget = new QFrame(listContent_);
        widget->setObjectName(QStringLiteral("pairedDevices.row.%1").arg(index++));
        widget->setAutoFillBackground(index % 2 == 0);
        widget->setBackgroundRole(QPalette::AlternateBase);
        auto* layout = new QHBoxLayout(widget);
        layout->setSpacing(12);
        layout->setContentsMargins(8, 4, 8, 4);
        // The connected device's phone is green, every other one in the secondary colour.
        auto* icon = symbolLabel(row.symbol, 24, row.symbolHighlighted ? contentColor(ui::ContentColor::green, widget) : secondaryColor(widget), widget);
        icon->setProperty("highlighted", row.symbolHighlighted);
        layout->addWidget(icon);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* titleLine = new QHBoxLayout;
        titleLine->setSpacing(6);
        // A long name is cut with "…" before it could push the "移除…" button out of the row.
        auto* name = new FittingLabel(FittingLabel::Mode::elide, text(row.title), widget);
        name->setObjectName(QStringLiteral("name"));
        QFont medium = name->font();
        medium.setWeight(QFont::Medium);
        name->setFont(medium);
        titleLine->addWidget(name);
        if (row.badge) {
            auto* badge = plainLabel(*row.badge, "badge", widget);
            badge->setStyleSheet(QStringLiteral(
                "QLabel { color: #1f9d3a; background: rgba(52, 199, 89, 38); border-radius: 7px;"
                " padding: 1px 6px; font-weight: 600; }"));
            setSmaller(badge, 2);
            titleLine->addWidget(badge);
        }
        titleLine->addStretch(1);
        texts->addLayout(titleLine);
        auto* dates = plainLabel(row.datesText, "dates", widget);
        setSecondary(dates);
        setSmaller(dates, 1);
        texts->addWidget(dates);
        auto* fingerprint = plainLabel(row.fingerprintText, "fingerprint", widget);
        fingerprint->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        setSecondary(fingerprint);
        texts->addWidget(fingerprint);
        layout->addLayout(texts, 1);

        auto* remove = new QPushButton(text(ui::pairedDevicesText::removeButton), widget);
        remove->setObjectName(QStringLiteral("remove"));
        connect(remove, &QPushButton::clicked, this, [this, peer = row.peer] {
            view_->requestRemoval(peer);
            showDialog();
        });
        layout->addWidget(remove);
        listLayout_->addWidget(widget);
    }
    listLayout_->addStretch(1);
}

void PairedDevicesWidget::showDialog() {
    if (dialog_ != nullptr) {
        dialog_->disconnect(this);
        dialog_->close();
        dialog_->deleteLater();
        dialog_ = nullptr;
    }
    const ui::RemovalDialog content = view_->dialog();
    auto* box = new QMessageBox(this);
    dialog_ = box;
    box->setObjectName(QStringLiteral("pairedDevices.confirm"));
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Warning);
    // The question, with the device's whole name, is the dialog's text; the title bar, which the
    // window manager cuts to its width, names only the window.
    box->setWindowTitle(text(ui::pairedDevicesText::windowTitle));
    box->setText(text(content.title));
    box->setInformativeText(text(content.message));
    // The message holds the device's name: never read it as markup.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
    }
    auto* remove = box->addButton(text(ui::pairedDevicesText::confirmRemove), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("pairedDevices.confirm.remove"));
    auto* cancel = box->addButton(text(ui::pairedDevicesText::cancel), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("pairedDevices.confirm.cancel"));
    // Neither Return nor a stray keystroke removes a device: the default is "取消".
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        if (dialog_ != box) {
            return;
        }
        dialog_ = nullptr;
        if (box->clickedButton() == remove) {
            view_->confirmRemoval();
        } else {
            view_->dismissDialog();
        }
        box->deleteLater();
    });
    box->open();
}

} // namespace druvel::uiqt
