/*
 * Reduces a QR bitmap to one dark or light flag per module, then paints those flags at the
 * widget's own size. setImage fills the grid and requests a repaint; paintEvent reads only the
 * grid, so the bitmap is not kept.
 */
#include "app/tray/pairing/QrCodeView.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestrune::tray {

namespace {
constexpr int padding = 10;
constexpr qreal cornerRadius = 14;
}  // namespace

QrCodeView::QrCodeView(int qrSize, QWidget* parent) : QWidget(parent), qrSize_(qrSize) {
    setFixedSize(qrSize + 2 * padding, qrSize + 2 * padding);
    setAccessibleName(QStringLiteral("Pairing code"));
}

void QrCodeView::setImage(const std::optional<QrImage>& image) {
    count_ = 0;
    dark_.clear();
    // An image with inconsistent dimensions is treated like no image. The scale is tested before
    // it is used as a divisor.
    if (image && image->scale > 0 && image->size > 0 && image->size % image->scale == 0 &&
        image->pixels.size() == static_cast<size_t>(image->size) * static_cast<size_t>(image->size)) {
        count_ = image->size / image->scale;
        dark_.resize(static_cast<size_t>(count_) * static_cast<size_t>(count_));
        const int centre = image->scale / 2;
        for (int row = 0; row < count_; ++row) {
            for (int column = 0; column < count_; ++column) {
                // Samples the middle pixel of each module. With a scale of 9 and a size of 297
                // there are 33 modules per side, and row 2, column 3 reads pixel row 22, column
                // 31, at index 6565.
                const size_t pixel = static_cast<size_t>(row * image->scale + centre) * static_cast<size_t>(image->size) +
                                     static_cast<size_t>(column * image->scale + centre);
                dark_[static_cast<size_t>(row * count_ + column)] = image->pixels[pixel] < 128;
            }
        }
    }
    update();
}

void QrCodeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(card, Qt::white);
    if (count_ == 0) return;

    // Module edges are snapped to whole device pixels, so neighbouring modules meet without seams or
    // blur whatever the scale.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const qreal ratio = devicePixelRatioF();
    const qreal step = qrSize_ * ratio / count_;
    const qreal origin = padding * ratio;
    // Rounds in device pixels, then converts back to the painter's logical units. For 260 px, 33
    // modules and a ratio of 1, the first edges are 10, 18, 26, 34, 42 and 49, so modules are 7 or
    // 8 px wide but share their edges.
    auto edge = [&](int index) { return std::round(origin + index * step) / ratio; };
    for (int row = 0; row < count_; ++row) {
        const qreal top = edge(row);
        const qreal bottom = edge(row + 1);
        for (int column = 0; column < count_; ++column) {
            if (!dark_[static_cast<size_t>(row * count_ + column)]) continue;
            const qreal left = edge(column);
            painter.fillRect(QRectF(left, top, edge(column + 1) - left, bottom - top), Qt::black);
        }
    }
}

}  // namespace kestrune::tray
