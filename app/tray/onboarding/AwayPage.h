#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;

namespace kestrune::tray {

class GrantStatusRow;

// How to reach this computer from anywhere through Tailscale: whether it has a Tailscale address
// (checked again every 3 s while the page is on screen), three steps and the download link. Also the
// body of the "Use from Anywhere" window.
class AwayPage : public QWidget {
    Q_OBJECT
public:
    using AddressSource = std::function<std::optional<std::string>()>;

    static constexpr int checkIntervalMs = 3000;
    static constexpr const char* downloadUrl = "https://tailscale.com/download/linux";
    static constexpr const char* downloadSite = "tailscale.com";

    // tailscaleAddress: this computer's current Tailscale address, if any; read now and on every check.
    explicit AwayPage(AddressSource tailscaleAddress, QWidget* parent = nullptr);

    const std::optional<std::string>& tailscale() const { return address; }
    GrantStatusRow* statusRow() const { return row; }
    QLabel* link() const { return linkLabel; }
    bool checking() const { return tick.isActive(); }

public slots:
    // Reads the address again and shows it.
    void refreshAddress();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    AddressSource source;
    std::optional<std::string> address;
    GrantStatusRow* row;
    QLabel* linkLabel;
    QTimer tick;
};

}  // namespace kestrune::tray
