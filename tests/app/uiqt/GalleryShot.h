#pragma once

#include "tests/support/TestArtifacts.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace druvel::uiqt {

// Shows `widget` at its natural size (or as it is sized when `adjust` is false), renders it to
// "<artefacts>/ui-gallery/<name>.png", checks that it is drawn (not one flat colour) and, when a
// width is given, that it is that wide; then hides it again.
inline void saveGalleryShot(QWidget& widget, const std::string& name, std::optional<int> width, bool adjust = true) {
    if (adjust) {
        widget.adjustSize();
    }
    widget.show();
    QApplication::processEvents();
    const QImage image = widget.grab().toImage();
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
