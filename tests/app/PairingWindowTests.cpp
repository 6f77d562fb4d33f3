/*
 * Drives the pairing window on Qt's offscreen platform and judges it from outside. Links built
 * from seeded bytes go in through setPairingLink; what comes out is read from the rendered pixels,
 * the popover's labels and buttons, and the clipboard. The pixels go through a PNG file to the
 * external zbarimg program, so the drawn code is checked by a decoder that shares nothing with the
 * drawing side. Each fixture test gets a new window, already shown and exposed, while the
 * QApplication is shared by the whole program.
 */
#include "app/tray/pairing/PairingDetailsDisclosure.h"
#include "app/tray/pairing/PairingQRCard.h"
#include "app/tray/pairing/PairingWindow.h"
#include "app/tray/pairing/QrCodeView.h"
#include "core/Pairing/Pairing.h"
#include "tests/app/QtTestApplication.h"
#include "tests/fixtures/env/ChildProcess.h"

#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrune::tray {
namespace {

namespace fs = std::filesystem;

// Each byte is 13 more than the one before and wraps at 256: seed 1 gives 1, 14, 27, and a sum of
// 261 is stored as 5. The same seed repeats the same bytes, and two different seeds differ from
// the first byte on.
std::vector<std::uint8_t> secret(std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(Pairing::secretLength);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    return bytes;
}

// Only the seed and the host vary. The default host and the port 51920 are repeated as literals in
// the manual details test, so a change here must be made there too.
std::string linkWith(std::uint8_t seed, const std::string& host = "192.168.1.20") {
    return Pairing::makeDeepLink(host, 51920, secret(seed), {"100.101.102.103", "deskbox.local"},
                                 std::string("wss://relay.example.com"));
}

// The folder sits beside the binary folder, not inside it. create_directories accepts a folder
// that already exists, so several tests can call this in any order.
fs::path screenshotDir() {
    fs::path dir = fs::path(KESTRUNE_BIN_DIR).parent_path() / "screenshots";
    fs::create_directories(dir);
    return dir;
}

// What zbarimg reads from an image: the decoded text, or the empty text when it finds no code.
std::string decodeQr(const QImage& image, const std::string& name) {
    // The process id keeps test programs running at the same time apart, and the name keeps the
    // images of one program apart.
    const fs::path path = fs::temp_directory_path() / ("kestrune-qr-" + std::to_string(::getpid()) + "-" + name + ".png");
    EXPECT_TRUE(image.save(QString::fromStdString(path.string())));
    // With --raw the output is the bare data without the symbology prefix, so the first line can
    // be compared with the link as it is.
    auto result = testing::runProgram({"zbarimg", "--raw", "-q", path.string()}, std::chrono::seconds(20));
    // Removed before the result is looked at, so that both returns below leave no file behind.
    fs::remove(path);
    if (result.status != 0 || result.lines.empty()) return {};
    return result.lines.front();
}

// The accessors look everything up through the window on each call, so a test holds no pointer
// unless it stores one itself.
class PairingWindowTest : public ::testing::Test {
protected:
    // The checks on isVisible need this: a child widget counts as visible only while its window is
    // shown. A fatal failure here keeps the test body from running.
    void SetUp() override {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    PairingQRCard& card() { return *window.card(); }
    PairingDetailsDisclosure& details() { return *card().disclosure(); }
    QPushButton* popoverButton(const char* name) {
        return details().popover()->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // A missing label gives an empty text, so the comparison in the test fails instead of a null
    // pointer being followed.
    QString popoverText(const char* name) {
        auto* label = details().popover()->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    }

    // Must stay above the window: members are constructed in order of declaration, and a QWidget
    // cannot be made before the QApplication exists.
    QApplication& app = testing::qtTestApplication();
    PairingWindow window;
};

TEST_F(PairingWindowTest, IsTheWindowNamedPairing) {
    EXPECT_EQ(window.objectName(), "pairing");
    EXPECT_EQ(window.windowTitle(), "Pairing");
    EXPECT_GE(window.minimumWidth(), 360);
    EXPECT_GE(window.minimumHeight(), 480);
    auto* title = window.findChild<QLabel*>("title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Scan with Varno on Android");
}

TEST_F(PairingWindowTest, WithoutALinkShowsProgressAndNoDetailsButton) {
    window.setPairingLink(std::nullopt);
    EXPECT_FALSE(card().showsCode());
    auto* generating = window.findChild<QLabel*>("generating");
    ASSERT_NE(generating, nullptr);
    EXPECT_TRUE(generating->isVisible());
    EXPECT_EQ(generating->text(), "Generating pairing secret…");
    EXPECT_FALSE(details().toggleButton()->isVisible());
    EXPECT_EQ(card().codeView()->moduleCount(), 0);
}

TEST_F(PairingWindowTest, TheCodeInTheWindowDecodesToTheLinkAndFollowsItsChanges) {
    const std::string first = linkWith(1);
    window.setPairingLink(first);
    ASSERT_TRUE(card().showsCode());
    // grab() paints the window with its children, so the decoding also covers the layout and the
    // scaling of the code.
    const QImage shot = window.grab().toImage();
    shot.save(QString::fromStdString((screenshotDir() / "pairing-window.png").string()));
    EXPECT_EQ(decodeQr(shot, "first"), first);

    // A pairing reset: the same open window shows the new code and the new details.
    const std::string second = linkWith(2, "10.0.0.7");
    window.setPairingLink(second);
    EXPECT_EQ(decodeQr(window.grab().toImage(), "second"), second);
    details().setShowing(true);
    EXPECT_EQ(popoverText("host"), "10.0.0.7");
}

TEST(QrCodeView, ModulesStaySharpAtAnySizeAndStillDecode) {
    testing::qtTestApplication();
    const std::string link = linkWith(3);
    // 233 is prime, so no module count divides it evenly. Such a size would show blurred edges if
    // the modules were stretched to fit.
    for (int size : {180, 233, 260, 411}) {
        QrCodeView view(size);
        view.setImage(Pairing::qrImage(link, 9));
        // 21 modules a side is the smallest QR code there is; this link needs a larger one.
        ASSERT_GT(view.moduleCount(), 21);
        // RGB32 reads back with full alpha, as qRgb builds its values, so the two can be compared
        // directly.
        const QImage image = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Inside the card's padding every pixel is pure black or pure white: no interpolated greys.
        int greys = 0;
        // The 10 is the padding on the left and at the top: for size 180 both axes run from 10 to
        // 189. A different padding in the view needs a different start here.
        for (int y = 10; y < 10 + size; ++y) {
            for (int x = 10; x < 10 + size; ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (pixel != qRgb(0, 0, 0) && pixel != qRgb(255, 255, 255)) ++greys;
            }
        }
        EXPECT_EQ(greys, 0) << "size " << size;
        EXPECT_EQ(decodeQr(image, std::to_string(size)), link) << "size " << size;
    }
}

TEST_F(PairingWindowTest, ManualDetailsShowHostAndPortAndCopyKeyOrLink) {
    const std::string link = linkWith(4);
    // The expected key comes from parsing the same link, so the test does not repeat how the
    // secret is encoded.
    const auto payload = Pairing::parseDeepLink(link);
    ASSERT_TRUE(payload);
    window.setPairingLink(link);

    QPushButton* toggle = details().toggleButton();
    EXPECT_EQ(toggle->text(), "Camera not working? Enter it by hand");
    // A real click instead of setShowing, so the button's own connection is tested as well.
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(details().popover()->isVisible());
    EXPECT_EQ(toggle->text(), "Hide manual details");
    EXPECT_EQ(popoverText("host"), "192.168.1.20");
    EXPECT_EQ(popoverText("port"), "51920");
    // The key is never displayed: no label of the popover holds it.
    for (auto* label : details().popover()->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QString::fromStdString(payload->token)));

    QPushButton* copyKey = popoverButton("copyKey");
    QPushButton* copyLink = popoverButton("copyLink");
    ASSERT_NE(copyKey, nullptr);
    ASSERT_NE(copyLink, nullptr);
    QTest::mouseClick(copyKey, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), payload->token);
    EXPECT_EQ(copyKey->text(), "Copied");
    // The mark belongs to the last button pressed: pressing the other one moves it and restores
    // this title.
    EXPECT_EQ(copyLink->text(), "Copy link");

    QTest::mouseClick(copyLink, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), link);
    EXPECT_EQ(copyKey->text(), "Copy key");
    EXPECT_EQ(copyLink->text(), "Copied");

    // Closing and reopening the popover keeps the mark.
    details().setShowing(false);
    EXPECT_FALSE(details().popover()->isVisible());
    EXPECT_EQ(toggle->text(), "Camera not working? Enter it by hand");
    details().setShowing(true);
    // Looked up by name again, so the check holds for whatever buttons the reopened popover has.
    EXPECT_EQ(popoverButton("copyLink")->text(), "Copied");
    EXPECT_EQ(popoverButton("copyKey")->text(), "Copy key");
    details().popover()->grab().save(QString::fromStdString((screenshotDir() / "pairing-details.png").string()));
}

TEST_F(PairingWindowTest, APopoverClosedFromOutsideFlipsTheButtonBack) {
    window.setPairingLink(linkWith(5));
    details().setShowing(true);
    ASSERT_TRUE(details().popover()->isVisible());
    // The key goes to the popover itself, without setShowing(false), so the disclosure has to
    // notice the closing and bring its state and button text into line.
    QTest::keyClick(details().popover(), Qt::Key_Escape);
    EXPECT_FALSE(details().popover()->isVisible());
    EXPECT_FALSE(details().showing());
    EXPECT_EQ(details().toggleButton()->text(), "Camera not working? Enter it by hand");
}

TEST_F(PairingWindowTest, ALinkThatDoesNotParseLeavesThePopoverEmpty) {
    window.setPairingLink(std::string("varno://pair?payload=not-a-payload"));
    // The card shows a code even for a link that cannot be parsed; the details are what depend on
    // the parsed payload.
    ASSERT_TRUE(card().showsCode());
    details().setShowing(true);
    EXPECT_TRUE(details().popover()->findChildren<QPushButton*>().isEmpty());
    EXPECT_TRUE(details().popover()->findChildren<QLabel*>().isEmpty());
}

}  // namespace
}  // namespace kestrune::tray
