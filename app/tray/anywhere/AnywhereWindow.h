#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QPushButton;
class QVBoxLayout;

namespace kestrune::tray {

// The "Use from Anywhere" window: the away-from-home page (is there a Tailscale address, how to set it
// up), a note on how the phone switches networks, and a button to the pairing window. Its object name
// "anywhere" is how the application finds it to bring it to the front. Each time the window is shown it
// gets a new page, with its own state and refresh tick; hiding the window ends the page and its tick.
class AnywhereWindow : public QWidget {
    Q_OBJECT
public:
    // Makes the away-from-home page, new for each window, with its own state and refresh tick.
    using PageFactory = std::function<QWidget*(QWidget* parent)>;

    explicit AnywhereWindow(const PageFactory& makeAwayPage, QWidget* parent = nullptr);

    // "Show Pairing QR…": opens or raises the pairing window.
    std::function<void()> onShowPairing;

    QPushButton* pairingButton() const { return pairingButton_; }
    // The page while the window is shown; none while it is hidden.
    QWidget* awayPage() const { return page_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    PageFactory makeAwayPage_;
    QVBoxLayout* column_;
    QPointer<QWidget> page_;
    QPushButton* pairingButton_;
};

}  // namespace kestrune::tray
