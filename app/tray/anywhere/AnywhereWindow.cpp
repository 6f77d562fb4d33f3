/*
 * Builds a dark fixed-width window with a note and a pairing button, and hosts above them a page
 * that exists just while the window is open. showEvent() has the factory make the page, and
 * hideEvent() removes and deletes it, so each reopening starts with a fresh one. Minimising keeps
 * the page; a null page_ is what tells showEvent() to build.
 */
#include "app/tray/anywhere/AnywhereWindow.h"

#include "app/tray/AmberButtonStyle.h"
#include "app/tray/Theme.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QShowEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune::tray {

AnywhereWindow::AnywhereWindow(const PageFactory& makeAwayPage, QWidget* parent)
    : QWidget(parent, Qt::Window), makeAwayPage_(makeAwayPage) {
    // WindowFront::raise() matches windows by the start of this name.
    setObjectName(QStringLiteral("anywhere"));
    setWindowTitle(QStringLiteral("Use from Anywhere"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::bg());
    palette.setColor(QPalette::WindowText, Theme::textPrimary());
    setPalette(palette);

    auto* column = column_ = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* note = new QLabel(QStringLiteral("Tailscale's personal plan is free. Varno tries your home network first and "
                                           "switches to Tailscale by itself; tap the status pill on the phone to see "
                                           "\"Via Tailscale\"."),
                            this);
    note->setObjectName(QStringLiteral("note"));
    note->setFont(Theme::font(11));
    note->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textSecondary())));
    note->setWordWrap(true);
    column->addWidget(note);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    pairingButton_ = new QPushButton(QStringLiteral("Show Pairing QR…"), this);
    pairingButton_->setObjectName(QStringLiteral("showPairing"));
    AmberButtonStyle{true}.apply(*pairingButton_);
    connect(pairingButton_, &QPushButton::clicked, this, [this] {
        // Looked up at click time, so the callback may be set or changed after construction.
        if (onShowPairing) onShowPairing();
    });
    row->addWidget(pairingButton_);
    column->addLayout(row);

    setFixedWidth(460);
}

void AnywhereWindow::showEvent(QShowEvent* event) {
    // A page kept through minimising is not built twice. If the factory returns null, the window
    // shows without a page and the next show asks again.
    if (!page_ && makeAwayPage_) {
        page_ = makeAwayPage_(this);
        if (page_) column_->insertWidget(0, page_);
    }
    QWidget::showEvent(event);
}

void AnywhereWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;  // minimised: the window is still there
    if (page_) {
        column_->removeWidget(page_);
        // Deferred, as the hide may have been started from one of the page's own handlers.
        page_->deleteLater();
        page_ = nullptr;
    }
}

}  // namespace kestrune::tray
