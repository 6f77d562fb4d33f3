#pragma once

#include <QWidget>

#include <optional>
#include <string>

class QPushButton;
class QVBoxLayout;

namespace kestrune::tray {

// The manual pairing details for a phone whose camera cannot scan: a button that opens a popover above
// it with the link's host and port and buttons that copy the key or the whole link. The key itself is
// never shown. The "Copied" mark stays on the last copy button used, across reopening the popover.
class PairingDetailsDisclosure : public QWidget {
    Q_OBJECT
public:
    explicit PairingDetailsDisclosure(QWidget* parent = nullptr);

    void setLink(const std::string& link);
    bool showing() const { return showing_; }
    void setShowing(bool showing);
    // The popover (a popup window; its children are named "host", "port", "copyKey", "copyLink").
    QWidget* popover() const { return popover_; }
    QPushButton* toggleButton() const { return toggle_; }

private:
    void rebuildPopover();
    void copy(const QString& title, const QString& value);
    void updateTitles();

    std::string link_;
    bool showing_ = false;
    std::optional<QString> copied_;
    QPushButton* toggle_;
    QWidget* popover_;
    QVBoxLayout* popoverLayout_;
};

}  // namespace kestrune::tray
