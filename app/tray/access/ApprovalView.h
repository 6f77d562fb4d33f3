#pragma once

#include "core/Access/ApprovalRequest.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace kestrune {

// The approval panel's content: who asks, the verification code (or the warning that there is none),
// whether the phone will be remembered, and Deny and Allow. Every text from the phone is shown as plain
// text. Neither button is a default button: Return and Enter press nothing.
class ApprovalView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 380;

    // Longest phone name shown, in characters; a longer one is cut and ends in an ellipsis.
    static constexpr int maxNameLength = 64;

    explicit ApprovalView(const ApprovalRequest& request, QWidget* parent = nullptr);

    // The phone's name as the panel shows it: on one line, without control or formatting characters
    // (line breaks, direction overrides) with which a name could pass itself off as the panel's own
    // text, and cut at maxNameLength.
    static QString displayName(const std::string& deviceName);

    QPushButton* allowButton() const { return allow_; }
    QPushButton* denyButton() const { return deny_; }
    // The code line as shown; null without a code.
    QLabel* codeLabel() const { return code_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* noteLabel() const { return note_; }
    QLabel* rememberLabel() const { return remember_; }

signals:
    void allowClicked();
    void denyClicked();

private:
    QLabel* title_ = nullptr;
    QLabel* code_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* remember_ = nullptr;
    QPushButton* deny_ = nullptr;
    QPushButton* allow_ = nullptr;
};

}  // namespace kestrune
