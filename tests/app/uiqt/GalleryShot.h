#pragma once

#include "tests/support/TestArtifacts.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace druvel::uiqt {

// The window's title in a bar drawn above the shot, as a title bar would show it: the offscreen
// platform draws no frame, and a grab holds only the window's contents.
inline QImage withTitleBar(const QImage& content, const QString& title) {
    constexpr int barHeight = 28;
    const qreal ratio = content.devicePixelRatio();
    QImage image(content.width(), content.height() + static_cast<int>(barHeight * ratio), QImage::Format_ARGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(0x3c, 0x3c, 0x3c));
    QPainter painter(&image);
    const QRectF bar(0, 0, content.width() / ratio, barHeight);
    QFont font = QApplication::font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(0xf0, 0xf0, 0xf0));
    painter.drawText(bar, Qt::AlignCenter, title);
    painter.drawImage(QPointF(0, barHeight), content);
    return image;
}

// Shows `widget` at its natural size (or as it is sized when `adjust` is false), renders it to
// "<artefacts>/ui-gallery/<name>.png" (under a bar with its window title when `titled`), checks
// that it is drawn (not one flat colour) and, when a width is given, that it is that wide; then
// hides it again.
inline void saveGalleryShot(QWidget& widget, const std::string& name, std::optional<int> width, bool adjust = true,
                            bool titled = false) {
    if (adjust) {
        widget.adjustSize();
    }
    widget.show();
    QApplication::processEvents();
    const QImage grabbed = widget.grab().toImage();
    const QImage image = titled ? withTitleBar(grabbed, widget.windowTitle()) : grabbed;
    if (width) {
        EXPECT_EQ(image.width() / image.devicePixelRatio(), *width) << name;
    }
    bool varied = false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height() && !varied; y += 2) {
        for (int x = 0; x < image.width() && !varied; x += 2) {
            varied = image.pixel(x, y) != first;
        }
    }
    EXPECT_TRUE(varied) << name << " is blank";
    const auto file = testsupport::testArtifactsDirectory("ui-gallery") / (name + ".png");
    EXPECT_TRUE(image.save(QString::fromStdString(file.string()))) << name;
    widget.hide();
}

} // namespace druvel::uiqt
