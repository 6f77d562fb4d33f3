#pragma once

#include <QWidget>

#include <optional>
#include <string>

namespace kestrune::tray {

class PairingQRCard;

// The "Pairing" window: the QR code the phone app scans, with a warning that it carries the pairing
// key. It shows whatever link the application holds and follows its changes. Its object name
// "pairing" is how the application finds it to bring it to the front.
class PairingWindow : public QWidget {
    Q_OBJECT
public:
    explicit PairingWindow(QWidget* parent = nullptr);

    void setPairingLink(const std::optional<std::string>& link);
    PairingQRCard* card() const { return card_; }

private:
    PairingQRCard* card_;
};

}  // namespace kestrune::tray
