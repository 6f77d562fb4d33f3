#pragma once

#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QStackedLayout;

namespace kestrune::tray {

class PairingDetailsDisclosure;
class QrCodeView;

// The pairing link as a QR code on a white card with the manual details under it; while there is no
// link (or it does not fit a code), a progress indicator titled "Generating pairing secret…".
class PairingQRCard : public QWidget {
    Q_OBJECT
public:
    explicit PairingQRCard(int qrSize, QWidget* parent = nullptr);

    // The link the application currently holds; the card follows every change.
    void setLink(const std::optional<std::string>& link);
    bool showsCode() const;

    QrCodeView* codeView() const { return code_; }
    PairingDetailsDisclosure* disclosure() const { return details_; }

private:
    std::optional<std::string> link_;
    QStackedLayout* stack_;
    QWidget* codePage_;
    QWidget* progressPage_;
    QrCodeView* code_;
    PairingDetailsDisclosure* details_;
};

}  // namespace kestrune::tray
