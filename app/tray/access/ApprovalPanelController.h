#pragma once

#include "core/App/ApprovalPresenting.h"

#include <QObject>
#include <QPointer>

namespace kestrune {

class ApprovalPanel;

// Shows approval requests in the approval panel and reports the user's answer: at most one decision
// per request. Allow decides true, Deny, Escape and the close button decide false; a withdrawn request
// (close) or a newer one (show) closes the panel without a decision. GUI thread only.
class ApprovalPanelController final : public QObject, public ApprovalPresenting {
    Q_OBJECT
public:
    explicit ApprovalPanelController(ApprovalDecision onDecision, QObject* parent = nullptr);
    ~ApprovalPanelController() override;

    void show(const ApprovalRequest& request) override;
    void close() override;
    std::optional<int64_t> requestId() const override { return requestId_; }

    // The panel on screen, or null.
    ApprovalPanel* panel() const { return panel_; }

private:
    void decide(bool allow);
    void closedByUser();

    ApprovalDecision onDecision_;
    QPointer<ApprovalPanel> panel_;
    std::optional<int64_t> requestId_;
};

}  // namespace kestrune
