/*
 * Ties one request id to one panel and passes the answer to the decision callback. The id marks a
 * request as still open: decide() and closedByUser() clear it before calling back, so a second
 * signal for the same request finds nothing to answer. close() drops both id and panel without
 * calling back, and show() begins with it.
 */
#include "app/tray/access/ApprovalPanelController.h"

#include "app/tray/access/ApprovalPanel.h"

namespace kestrune {

ApprovalPanelController::ApprovalPanelController(ApprovalDecision onDecision, QObject* parent)
    : QObject(parent), onDecision_(std::move(onDecision)) {}

ApprovalPanelController::~ApprovalPanelController() {
    close();
}

void ApprovalPanelController::show(const ApprovalRequest& request) {
    close();
    requestId_ = request.id;
    auto* panel = new ApprovalPanel(request);
    connect(panel, &ApprovalPanel::allowRequested, this, [this] { decide(true); });
    connect(panel, &ApprovalPanel::denyRequested, this, [this] { decide(false); });
    connect(panel, &ApprovalPanel::closedByUser, this, &ApprovalPanelController::closedByUser);
    panel_ = panel;
    panel->present();
}

void ApprovalPanelController::decide(bool allow) {
    if (!requestId_) return;
    int64_t id = *requestId_;
    requestId_.reset();
    if (onDecision_) onDecision_(id, allow);
    close();
}

void ApprovalPanelController::close() {
    requestId_.reset();
    if (!panel_) return;
    ApprovalPanel* panel = panel_;
    panel_ = nullptr;
    // Detached first, so that closing it is not taken for the user's close button.
    panel->disconnect(this);
    panel->closeQuietly();
    // Deletion waits for the event loop because close() can run inside a signal the panel itself
    // is still emitting.
    panel->deleteLater();
}

void ApprovalPanelController::closedByUser() {
    if (!requestId_) return;
    int64_t id = *requestId_;
    requestId_.reset();
    if (onDecision_) onDecision_(id, false);
    close();
}

}  // namespace kestrune
