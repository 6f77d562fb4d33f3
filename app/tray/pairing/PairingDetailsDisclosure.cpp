/*
 * Shows the manual pairing details in a popup window that a text button opens and closes. setLink
 * parses the link and rebuilds the popup's contents, while setShowing places the popup and shows
 * or hides it. The popup can also close by itself, so it reports each hide through a callback that
 * brings showing_ and the button title back in step. updateTitles derives the button texts from
 * showing_ and copied_, and has to run after either changes.
 */
#include "app/tray/pairing/PairingDetailsDisclosure.h"

#include "app/tray/Theme.h"
#include "core/Pairing/Pairing.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <tuple>

namespace kestrune::tray {

namespace {

const QString showTitle = QStringLiteral("Camera not working? Enter it by hand");
const QString hideTitle = QStringLiteral("Hide manual details");
// The two copy titles also serve as identifiers: updateTitles compares them with copied_ to find
// the button to mark, so they must differ from each other.
const QString copyKeyTitle = QStringLiteral("Copy key");
const QString copyLinkTitle = QStringLiteral("Copy link");
const QString copiedTitle = QStringLiteral("Copied");

QLabel* secondaryText(const QString& text, int pixelSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::font(pixelSize));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textSecondary())));
    label->setWordWrap(true);
    return label;
}

// A label in a 40-wide slot, then the value in a monospaced face, selectable as text.
QWidget* field(const QString& name, const QString& value, const QString& objectName, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* label = secondaryText(name, 11, row);
    // The slot is only 40 px wide, so the name has to stay on one line.
    label->setWordWrap(false);
    label->setFixedWidth(40);
    auto* text = new QLabel(value, row);
    text->setObjectName(objectName);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    text->setFont(mono);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textPrimary())));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
    layout->addWidget(text, 1);
    return row;
}

// Also added to the bottom margin of the popover's layout, which keeps the contents out of the
// strip where the arrow is drawn.
constexpr int arrowHeight = 8;
constexpr int arrowHalfWidth = 9;
constexpr qreal popoverRadius = 10;

// The popover closes like a popup: by a click outside it or Escape. It reports that, so the button's
// title follows. It is a panel with an arrow on its bottom edge that points at what opened it; the window
// is cut to that shape, so no compositor is needed.
class Popover : public QWidget {
public:
    Popover(QWidget* owner, std::function<void()> onHide)
        : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint), onHide_(std::move(onHide)) {
        // The click that closes the popover is not passed on: a click on the button only closes it.
        setAttribute(Qt::WA_NoMouseReplay);
        setObjectName(QStringLiteral("pairingDetails"));
    }

    // Where the arrow's tip is, from the popover's left edge.
    void setArrowX(int x) {
        arrowX_ = x;
        reshape();
        update();
    }

protected:
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        if (onHide_) onHide_();
    }
    // The mask is made from the current size, so a resize without a new one would leave the window
    // cut to its old outline.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        reshape();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.fillPath(shape(), Theme::panel());
        painter.strokePath(shape(), QPen(Theme::stroke(), 1));
    }

private:
    QPainterPath shape() const {
        // The half-pixel inset centres the 1 px outline on whole pixels. At a height of 200 the
        // body ends at 191.5 and the arrow tip is at 199.5.
        const QRectF body(0.5, 0.5, width() - 1.0, height() - arrowHeight - 1.0);
        QPainterPath path;
        path.addRoundedRect(body, popoverRadius, popoverRadius);
        // A negative arrowX_ means no position was set, and the arrow goes to the middle. The
        // clamp keeps the arrow's base clear of the rounded corners: at the fixed width of 300 the
        // tip stays between 19 and 281.
        const qreal tip = std::clamp<qreal>(arrowX_ < 0 ? width() / 2.0 : arrowX_, popoverRadius + arrowHalfWidth,
                                            width() - popoverRadius - arrowHalfWidth);
        QPainterPath arrow;
        // The arrow starts 1 px inside the body, so the two shapes overlap and unite into one
        // outline with no line between them.
        arrow.moveTo(tip - arrowHalfWidth, body.bottom() - 1);
        arrow.lineTo(tip, height() - 0.5);
        arrow.lineTo(tip + arrowHalfWidth, body.bottom() - 1);
        arrow.closeSubpath();
        return path.united(arrow);
    }
    void reshape() { setMask(QRegion(shape().toFillPolygon().toPolygon())); }

    std::function<void()> onHide_;
    int arrowX_ = -1;
};

}  // namespace

PairingDetailsDisclosure::PairingDetailsDisclosure(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    toggle_ = new QPushButton(showTitle, this);
    toggle_->setObjectName(QStringLiteral("manualDetails"));
    toggle_->setFlat(true);
    toggle_->setCursor(Qt::PointingHandCursor);
    toggle_->setFont(Theme::font(11, QFont::Medium));
    toggle_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }")
                               .arg(Theme::css(Theme::amber())));
    layout->addWidget(toggle_, 0, Qt::AlignHCenter);
    connect(toggle_, &QPushButton::clicked, this, [this] { setShowing(!showing_); });

    // Runs on every hide. When setShowing(false) caused it, showing_ is already false and nothing
    // is left to do; when a click outside or Escape did, this is where the state catches up.
    popover_ = new Popover(this, [this] {
        if (!showing_) return;
        showing_ = false;
        updateTitles();
    });
    popover_->setFixedWidth(300);
    popoverLayout_ = new QVBoxLayout(popover_);
    popoverLayout_->setContentsMargins(14, 14, 14, 14 + arrowHeight);
    popoverLayout_->setSpacing(10);
    popoverLayout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void PairingDetailsDisclosure::setLink(const std::string& link) {
    // An unchanged link keeps the existing widgets, so repeated calls do not rebuild an open
    // popover.
    if (link == link_) return;
    link_ = link;
    rebuildPopover();
}

void PairingDetailsDisclosure::setShowing(bool showing) {
    if (showing == showing_) return;
    // Set before hide(), because the popover's hide callback reads it.
    showing_ = showing;
    updateTitles();
    if (!showing) {
        popover_->hide();
        return;
    }
    // The position below depends on the popover's width and height, so the size must be settled
    // first.
    popover_->adjustSize();
    // Above the button, centred on it: the popover points down at what opened it.
    const QPoint top = toggle_->mapToGlobal(QPoint(toggle_->width() / 2, 0));
    // With the button's top centre at (500, 400) and a popover of 300 by 200, this gives (350,
    // 198), which leaves a gap of 2 px.
    QPoint at(top.x() - popover_->width() / 2, top.y() - popover_->height() - 2);
    if (const QScreen* screen = toggle_->screen()) {
        const QRect area = screen->availableGeometry();
        // The inner max keeps the upper bound from falling below the lower one when the popover is
        // wider than the screen area, since std::clamp requires ordered bounds.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - popover_->width())));
        at.setY(std::max(at.y(), area.top()));
    }
    // The arrow follows the button, not the shifted popover. With the button's centre at 100 and
    // the screen's left edge at 0, the popover moves from -50 to 0 and the arrow goes to 100
    // instead of the middle, 150.
    static_cast<Popover*>(popover_)->setArrowX(top.x() - at.x());
    popover_->move(at);
    popover_->show();
}

void PairingDetailsDisclosure::rebuildPopover() {
    // Deleting a layout item does not delete its widget, so both are deleted. An item without a
    // widget returns null, which delete accepts.
    while (QLayoutItem* item = popoverLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto payload = Pairing::parseDeepLink(link_);
    if (!payload) return;  // a link that does not parse leaves the popover empty

    popoverLayout_->addWidget(
        secondaryText(QStringLiteral("On the phone: Pair a Mac → Paste a link or enter details."), 11, popover_));
    popoverLayout_->addWidget(field(QStringLiteral("Host"), QString::fromStdString(payload->host),
                                    QStringLiteral("host"), popover_));
    popoverLayout_->addWidget(
        field(QStringLiteral("Port"), QString::number(payload->port), QStringLiteral("port"), popover_));

    auto* buttons = new QWidget(popover_);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    const QString token = QString::fromStdString(payload->token);
    const QString link = QString::fromStdString(link_);
    for (const auto& [title, value, name] : {std::tuple{copyKeyTitle, token, QStringLiteral("copyKey")},
                                             std::tuple{copyLinkTitle, link, QStringLiteral("copyLink")}}) {
        auto* button = new QPushButton(title, buttons);
        button->setObjectName(name);
        // Keeps the original title with the button, because its visible text may change to
        // "Copied".
        button->setProperty("copyTitle", title);
        // The lambda needs its own copies of the title and value, since the list that the loop
        // runs over is gone by the time of a click.
        connect(button, &QPushButton::clicked, this, [this, title = title, value = value] { copy(title, value); });
        row->addWidget(button);
    }
    row->addStretch(1);
    popoverLayout_->addWidget(buttons);
    popoverLayout_->addWidget(secondaryText(
        QStringLiteral("This key works like a password: whoever has it can control this computer until you reset pairing."),
        10, popover_));
    updateTitles();
    popover_->adjustSize();
}

void PairingDetailsDisclosure::copy(const QString& title, const QString& value) {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(value);
    // Only one title is remembered, so copying the link removes the mark from the key button, and
    // the other way round.
    copied_ = title;
    updateTitles();
}

void PairingDetailsDisclosure::updateTitles() {
    toggle_->setText(showing_ ? hideTitle : showTitle);
    // The search is limited to the popover's descendants, so it does not reach the toggle button.
    // While copied_ is empty it equals no title, and each button shows its own.
    for (auto* button : popover_->findChildren<QPushButton*>()) {
        const QString title = button->property("copyTitle").toString();
        button->setText(copied_ == title ? copiedTitle : title);
    }
}

}  // namespace kestrune::tray
