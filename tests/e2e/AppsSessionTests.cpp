// The running-apps strip end to end: the peer program subscribes, asks for an icon and activates an app
// through the real session server on loopback, over a private X server with a window manager.
#include "platform/Crypto/Base64.h"
#include "platform/Image/PngCodec.h"
#include "platform/Net/PskTlsServer.h"
#include "platform/Storage/FileKeychain.h"
#include "platform/linux/X11/X11RunningApps.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/LoopbackSessionServer.h"
#include "tests/fixtures/env/PollUntil.h"
#include "tests/fixtures/env/TempHome.h"
#include "tests/fixtures/env/X11AppWindow.h"
#include "tests/fixtures/env/X11WindowManagerTest.h"
#include "tests/fixtures/fakes/FakeDesktopEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::X11AppWindow;

// Runs the peer program against a session server in this process and judges it only by the exit
// status and the JSON lines the peer prints. The windows and the desktop entry exist before the
// server starts, so its app list has something to show from the beginning. The peer's script is
// written next, and the peer runs on a second thread while the test approves its connection. Once
// it has exited, its output is sorted into lists, the icon and the error, and these are checked.
class AppsSession : public testing::X11WindowManagerTest {};

TEST_F(AppsSession, ThePeerListsAppsGetsAnIconAndActivatesAnApp) {
    testing::TempHome home;
    const auto entries = home.path() / "applications";
    std::filesystem::create_directories(entries);
    // The temporary stream closes at the end of the statement, so the entry is complete on disk
    // before the index reads it. StartupWMClass ties it to the window of class EditorWin; Mail
    // gets no entry and goes by its window class.
    std::ofstream(entries / "org.example.Editor.desktop")
        << "[Desktop Entry]\nType=Application\nName=Text Editor\nStartupWMClass=EditorWin\n";

    std::vector<std::unique_ptr<X11AppWindow>> windows;
    for (const X11AppWindow::Options& options :
         {X11AppWindow::Options{"mail", "Mail", {}},
          X11AppWindow::Options{"editor", "EditorWin", X11AppWindow::solidIcon(32, 0xFF0000FFul)}}) {
        auto window = X11AppWindow::create(display(), options);
        ASSERT_TRUE(window);
        // Waits for each window to be listed before the next is made, so both are there when the
        // server starts.
        ASSERT_TRUE(testing::pollUntil([&] { return X11AppWindow::listed(display(), window->window()); }));
        windows.push_back(std::move(window));
    }

    auto desktop = std::make_shared<testing::FakeDesktopEnvironment>();
    desktop->pieces.keychain = std::make_shared<FileKeychain>(home.dataHome() / "kestrune");
    desktop->pieces.tlsListenerFactory = std::make_shared<PskTlsServerFactory>();
    // The display name and folder are captured by value, so the factory does not depend on this
    // function's locals. The index is given only the test's folder, which keeps entries installed
    // on the machine out of the result.
    desktop->pieces.makeRunningApps = [name = display(), entries] {
        return std::make_shared<X11RunningApps>(
            name, std::make_unique<DesktopEntryIndex>(std::vector<std::filesystem::path>{entries}));
    };

    auto host = testing::LoopbackSessionServer::start(desktop);
    ASSERT_TRUE(host);

    const auto script = home.path() / "apps.jsonl";
    std::ofstream(script) << R"({"type":"apps.subscribe","on":true})" << "\n"
                          << R"({"sleepMs":500})" << "\n"
                          << R"({"type":"apps.iconReq","ids":["org.example.Editor","Nobody"]})" << "\n"
                          << R"({"type":"apps.activate","id":"Mail"})" << "\n"
                          << R"({"type":"apps.activate","id":"Nobody"})" << "\n";
    // runProgram blocks until the peer exits, yet the peer needs the approval given below, hence
    // the second thread. If that assertion fails, the future's destructor still waits for the
    // peer, so the captured references stay valid.
    auto run = std::async(std::launch::async, [&] {
        return testing::runProgram(host->peerCommand({"--input-script", script.string(), "--seconds", "3"}), 30s);
    });
    ASSERT_TRUE(host->approveNext());
    const auto result = run.get();
    EXPECT_EQ(result.status, 0);

    std::vector<nlohmann::json> lists;
    std::optional<nlohmann::json> icon;
    bool nobodyHasNoIcon = false;
    bool nobodyNotRunning = false;
    for (const auto& line : result.lines) {
        // With exceptions off, a line that is not JSON gives a discarded value, which is no object
        // and is skipped.
        auto message = nlohmann::json::parse(line, nullptr, false);
        if (!message.is_object()) continue;
        const auto type = message.value("type", "");
        if (type == "apps.list") lists.push_back(message);
        if (type == "apps.icon" && message.value("id", "") == "org.example.Editor") icon = message;
        // The flag starts false, so a missing reply fails the test just as a reply with a picture
        // does.
        if (type == "apps.icon" && message.value("id", "") == "Nobody") nobodyHasNoIcon = !message.contains("png");
        if (type == "error" && message.value("code", "") == "appNotRunning") nobodyNotRunning = true;
    }
    ASSERT_FALSE(lists.empty()) << "no apps.list";
    std::vector<std::string> names;
    // The first list must already hold both apps.
    for (const auto& app : lists.front()["apps"]) names.push_back(app.value("name", ""));
    EXPECT_NE(std::find(names.begin(), names.end(), "Text Editor"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Mail"), names.end());

    ASSERT_TRUE(icon) << "no icon for the editor";
    const auto png = base64::decode(icon->value("png", ""));
    ASSERT_TRUE(png);
    const auto image = PngCodec::decode(*png, 1u << 20);
    ASSERT_TRUE(image) << "the icon is not a PNG";
    // The window offered an icon of size 32, so 64 shows that the picture is not passed on at its
    // own size.
    EXPECT_EQ(image->width, 64u);
    EXPECT_EQ(image->height, 64u);
    EXPECT_TRUE(nobodyHasNoIcon) << "an unknown app gets an apps.icon without a picture";

    // Activation raised Mail: a later list has it as the active app.
    bool mailActive = false;
    for (const auto& list : lists)
        for (const auto& app : list["apps"])
            if (app.value("id", "") == "Mail" && app.value("active", false)) mailActive = true;
    EXPECT_TRUE(mailActive) << "no list showed Mail frontmost after apps.activate";
    EXPECT_TRUE(nobodyNotRunning) << "activating an app that is not running is answered appNotRunning";
}

}  // namespace
}  // namespace kestrune
