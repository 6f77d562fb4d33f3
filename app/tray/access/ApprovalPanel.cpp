/*
 * Wraps an ApprovalView in a small top-level dialog and turns clicks, Escape and the close button
 * into signals. It decides nothing and does not close itself on an answer; whoever listens does
 * that through closeQuietly(). Each showing disables Allow and starts a timer that enables it
 * again.
 */
#include "app/tray/access/ApprovalPanel.h"

#include "app/tray/access/ApprovalView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrune {

ApprovalPanel::ApprovalPanel(const ApprovalRequest& request)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("Varno"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Closing must not delete the panel: its owner still holds it and deletes it later.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setModal(false);
    setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    view_ = new ApprovalView(request, this);
    layout->addWidget(view_);

    connect(view_, &ApprovalView::allowClicked, this, [this] {
        if (view_->allowButton()->isEnabled()) emit allowRequested();
    });
    connect(view_, &ApprovalView::denyClicked, this, &ApprovalPanel::denyRequested);
}

void ApprovalPanel::present() {
    // Sized first, since the centring below uses width() and height().
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
}

void ApprovalPanel::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Armed afresh each time it comes (back) on screen.
    view_->allowButton()->setEnabled(false);
    view_->denyButton()->setFocus(Qt::OtherFocusReason);
    QTimer::singleShot(armDelayMs, this, [this] { view_->allowButton()->setEnabled(true); });
}

void ApprovalPanel::closeQuietly() {
    // Set before close(), which runs closeEvent() at once. It is not cleared again, so a panel
    // closed this way is finished.
    quiet_ = true;
    close();
}

void ApprovalPanel::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Never an answer: typing that was meant for another window must not decide.
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

// Leaves out QDialog's own reject(), so the dialog stays open until the listener has handled the
// answer.
void ApprovalPanel::reject() { emit denyRequested(); }

// QDialog's closeEvent() is not called because it would run reject() and report a denial as well
// as the close.
void ApprovalPanel::closeEvent(QCloseEvent* event) {
    event->accept();
    if (!quiet_) emit closedByUser();
}

}  // namespace kestrune
