/*
 * Builds the warning box for revoking a phone, runs it modally and reports whether Revoke was
 * clicked. The button is found again by its object name, which makeBox() sets and revokeButton()
 * looks up, so the two must agree.
 */
#include "app/tray/access/RevokeConfirmation.h"

#include "core/App/SharingMenuSection.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace kestrune {

std::unique_ptr<QMessageBox> RevokeConfirmation::makeBox(const PairedDevice& device) {
    auto box = std::make_unique<QMessageBox>();
    box->setWindowTitle(QStringLiteral("Varno"));
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(SharingMenuSection::revokeMessage(device)));
    box->setInformativeText(QString::fromUtf8(SharingMenuSection::revokeInformative));
    QPushButton* revoke = box->addButton(QStringLiteral("Revoke"), QMessageBox::AcceptRole);
    revoke->setObjectName(QStringLiteral("revoke"));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(revoke);
    // Escape and closing the box count as Cancel, while Return presses Revoke, the default button.
    box->setEscapeButton(cancel);
    return box;
}

QAbstractButton* RevokeConfirmation::revokeButton(QMessageBox& box) {
    return box.findChild<QAbstractButton*>(QStringLiteral("revoke"));
}

bool RevokeConfirmation::ask(const PairedDevice& device) {
    auto box = makeBox(device);
    box->show();
    box->raise();
    box->activateWindow();
    box->exec();
    // With custom buttons the return value of exec() does not identify the choice, so the clicked
    // button itself is compared.
    return box->clickedButton() == revokeButton(*box);
}

}  // namespace kestrune
