#pragma once

#include <QString>
#include <QWidget>

#include <optional>
#include <string>

namespace kestrune::tray {

class GrantStatusRow;
class PageHeader;

// The pairing page: the pairing code to scan beside whether a phone has been paired or is connected.
class PairPage : public QWidget {
    Q_OBJECT
public:
    // qrCard: the pairing link's QR card, 180 px, kept up to date by its maker.
    explicit PairPage(QWidget* qrCard, QWidget* parent = nullptr);

    // paired: the pairing step is done; connected and phoneName: the application's session.
    void setState(bool paired, bool connected, const std::optional<std::string>& phoneName);

    // The widest a phone's name is shown, in pixels.
    static constexpr int maxNameWidth = 150;

    // "Phone paired" without a session, else "Connected to " and the phone's name or "your phone".
    static QString connectedText(bool connected, const std::optional<std::string>& phoneName);

    PageHeader* header() const { return pageHeader; }
    GrantStatusRow* statusRow() const { return row; }
    QWidget* qrCard() const { return card; }

private:
    PageHeader* pageHeader;
    GrantStatusRow* row;
    QWidget* card;
};

}  // namespace kestrune::tray
