#pragma once

#include "core/Access/ApprovalRequest.h"

#include <QDialog>

namespace kestrune {

class ApprovalView;

// The small window that asks whether a new phone may connect: titled "Varno", closable, neither
// resizable nor minimisable, above other windows, shown without taking the focus from the window the
// user is typing in, centred on the primary screen. Escape means Deny; Return and Enter do nothing;
// Allow only answers a click once the panel has been on screen for armDelay, so that a click meant
// for another window, or for a request this one just replaced, cannot let a phone in.
class ApprovalPanel final : public QDialog {
    Q_OBJECT
public:
    static constexpr int armDelayMs = 500;

    explicit ApprovalPanel(const ApprovalRequest& request);

    ApprovalView* view() const { return view_; }
    // Puts the panel in front on the primary screen without activating it.
    void present();
    // Closes without telling anyone (a withdrawn or replaced request).
    void closeQuietly();

signals:
    void allowRequested();
    void denyRequested();
    // The user closed the panel with its close button.
    void closedByUser();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

public slots:
    // Escape (QDialog routes it here): Deny.
    void reject() override;

private:
    ApprovalView* view_ = nullptr;
    bool quiet_ = false;
};

}  // namespace kestrune
