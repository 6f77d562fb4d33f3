#pragma once

#include "platform/Image/QrCode.h"

#include <QWidget>

#include <optional>
#include <vector>

namespace kestrune::tray {

// A QR code drawn module by module as filled rectangles scaled to the widget, so it stays sharp at any
// size and device pixel ratio: qrSize x qrSize with 10 of padding on a white rounded card (radius 14).
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    explicit QrCodeView(int qrSize, QWidget* parent = nullptr);

    // The code to draw (its quiet zone included); none draws the white card alone.
    void setImage(const std::optional<QrImage>& image);
    // Modules per side including the quiet zone; 0 when there is no code.
    int moduleCount() const { return count_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int qrSize_;
    int count_ = 0;
    std::vector<bool> dark_;  // count_ * count_, row by row
};

}  // namespace kestrune::tray
