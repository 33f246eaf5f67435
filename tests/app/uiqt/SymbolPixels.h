#pragma once

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPixmap>

namespace druvel::uiqt {

// How much of a drawing's opaque part is in about `color` (each channel within 24 of it), from 0
// to 1; 0 when nothing opaque is drawn.
inline double shareInColor(const QImage& drawn, const QColor& color) {
    const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    int matching = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) < 200) {
                continue;
            }
            ++opaque;
            if (std::abs(qRed(pixel) - color.red()) <= 24 && std::abs(qGreen(pixel) - color.green()) <= 24 &&
                std::abs(qBlue(pixel) - color.blue()) <= 24) {
                ++matching;
            }
        }
    }
    return opaque == 0 ? 0.0 : static_cast<double>(matching) / opaque;
}

// The symbol a label shows, as drawn.
inline QImage labelSymbol(const QLabel* label) {
    return label != nullptr ? label->pixmap().toImage() : QImage();
}

} // namespace druvel::uiqt
