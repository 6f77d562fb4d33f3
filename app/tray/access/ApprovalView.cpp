/*
 * Builds the fixed-width column of labels and buttons for one request. The constructor fills it
 * once from the request, and button clicks go out as the view's own signals, without any decision
 * here. The phone's name reaches the title through displayName(), which cleans and shortens it
 * first. Whether a code is present selects both the code line and the wording of the note.
 */
#include "app/tray/access/ApprovalView.h"

#include "core/App/ApprovalCodeText.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune {

namespace {

QLabel* plainLabel(const QString& text, int pixelSize, QWidget* parent) {
    auto* label = new QLabel(parent);
    // QLabel would otherwise guess the format from the text, and a name holding HTML tags would be
    // rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setText(text);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}

QPushButton* plainButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // Push buttons inside a dialog are auto-default unless told otherwise, and Return would then
    // press one.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

QString ApprovalView::displayName(const std::string& deviceName) {
    const QString raw = QString::fromStdString(deviceName);
    QString cleaned;
    cleaned.reserve(raw.size());
    // Works on whole code points, so a character outside the basic plane, such as an emoji, is one
    // step here and counts once towards the limit.
    for (char32_t code : raw.toUcs4()) {
        switch (QChar::category(code)) {
            case QChar::Other_Control:
            case QChar::Other_Format:
            case QChar::Other_Surrogate:
            case QChar::Other_NotAssigned:
            case QChar::Separator_Line:
            case QChar::Separator_Paragraph:
                // A space instead of nothing keeps the neighbouring words apart: "Ann", a line
                // break and "Phone" become "Ann Phone".
                cleaned += QLatin1Char(' ');
                break;
            default:
                cleaned += QString::fromUcs4(&code, 1);
        }
    }
    // Collapses runs of spaces and trims the ends before the length is measured, so blanks do not
    // use up the limit.
    cleaned = cleaned.simplified();
    const QList<uint> codes = cleaned.toUcs4();
    if (codes.size() <= maxNameLength) return cleaned;
    // A name of 70 code points becomes its first 64 plus the ellipsis; trimming removes a space
    // the cut may leave before it.
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codes.constData()), maxNameLength).trimmed() +
           QStringLiteral("\u2026");
}

ApprovalView::ApprovalView(const ApprovalRequest& request, QWidget* parent) : QWidget(parent) {
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    title_ = plainLabel(QStringLiteral("Allow \u201c") + displayName(request.deviceName) +
                            QStringLiteral("\u201d to connect?"),
                        15, this);
    QFont titleFont = title_->font();
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    column->addWidget(title_);

    if (request.code) {
        code_ = plainLabel(QString::fromStdString(approvalCodeText(*request.code)), 30, this);
        // Replaces the label's font as a whole, so the pixel size has to be given again.
        QFont codeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        codeFont.setPixelSize(30);
        codeFont.setWeight(QFont::DemiBold);
        code_->setFont(codeFont);
        code_->setAlignment(Qt::AlignHCenter);
        // Overrides the wrapping set by plainLabel() so that the code stays on one line.
        code_->setWordWrap(false);
        column->addWidget(code_);
        note_ = plainLabel(QStringLiteral("Only allow if your phone shows the same code."), 12, this);
    } else {
        note_ = plainLabel(QStringLiteral("This phone's Varno app is too old to show a verification code. Only "
                                          "allow it if you just connected from your own phone."),
                           12, this);
    }
    column->addWidget(note_);

    remember_ = plainLabel(request.rememberable
                               ? QStringLiteral("Allowed phones are remembered. You can revoke them from the menu.")
                               : QStringLiteral("This phone will be asked about again next time it connects."),
                           11, this);
    QPalette secondary = remember_->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    remember_->setPalette(secondary);
    column->addWidget(remember_);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    deny_ = plainButton(QStringLiteral("Deny"), this);
    allow_ = plainButton(QStringLiteral("Allow"), this);
    // Only a deliberate Tab reaches Allow; a click on it does not leave it holding the focus.
    allow_->setFocusPolicy(Qt::TabFocus);
    buttons->addWidget(deny_);
    buttons->addWidget(allow_);
    column->addLayout(buttons);
    // Focus given to the view as a whole lands on Deny.
    setFocusProxy(deny_);

    connect(allow_, &QPushButton::clicked, this, &ApprovalView::allowClicked);
    connect(deny_, &QPushButton::clicked, this, &ApprovalView::denyClicked);
}

}  // namespace kestrune
