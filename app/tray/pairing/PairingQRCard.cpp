/*
 * Switches between two stacked pages, the code with its manual details and a progress indicator,
 * according to whether the current link yields a QR image. setLink makes that choice, and the
 * constructor calls it with no link, so the card starts on the progress page. The link goes to the
 * code view as an image and to the disclosure as text.
 */
#include "app/tray/pairing/PairingQRCard.h"

#include "app/tray/Theme.h"
#include "app/tray/pairing/PairingDetailsDisclosure.h"
#include "app/tray/pairing/QrCodeView.h"
#include "core/Pairing/Pairing.h"

#include <QLabel>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kestrune::tray {

namespace {
// Pixels per module of the code made from the link; the view scales modules, not this bitmap.
constexpr int qrScale = 9;
}  // namespace

PairingQRCard::PairingQRCard(int qrSize, QWidget* parent) : QWidget(parent) {
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    codePage_ = new QWidget(this);
    auto* column = new QVBoxLayout(codePage_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    code_ = new QrCodeView(qrSize, codePage_);
    code_->setObjectName(QStringLiteral("pairingCode"));
    details_ = new PairingDetailsDisclosure(codePage_);
    column->addWidget(code_, 0, Qt::AlignHCenter);
    column->addWidget(details_, 0, Qt::AlignHCenter);
    column->addStretch(1);

    progressPage_ = new QWidget(this);
    auto* progress = new QVBoxLayout(progressPage_);
    progress->setSpacing(8);
    auto* spinner = new QProgressBar(progressPage_);
    // An equal minimum and maximum of 0 makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    auto* title = new QLabel(QStringLiteral("Generating pairing secret…"), progressPage_);
    title->setObjectName(QStringLiteral("generating"));
    title->setFont(Theme::font(12));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textSecondary())));
    progress->addStretch(1);
    progress->addWidget(spinner, 0, Qt::AlignHCenter);
    progress->addWidget(title, 0, Qt::AlignHCenter);
    progress->addStretch(1);

    stack_->addWidget(codePage_);
    stack_->addWidget(progressPage_);
    // The extra 20 matches the code view's padding of 10 on each side.
    setMinimumSize(qrSize + 20, qrSize + 20);
    // Has to come last, as it uses both pages, the code view and the disclosure.
    setLink(std::nullopt);
}

void PairingQRCard::setLink(const std::optional<std::string>& link) {
    link_ = link;
    const auto image = link ? Pairing::qrImage(*link, qrScale) : std::nullopt;
    code_->setImage(image);
    if (image) {
        details_->setLink(*link);
        stack_->setCurrentWidget(codePage_);
    } else {
        // The details popover is a window of its own, so changing the page would not close it.
        details_->setShowing(false);
        stack_->setCurrentWidget(progressPage_);
    }
}

bool PairingQRCard::showsCode() const { return stack_->currentWidget() == codePage_; }

}  // namespace kestrune::tray
