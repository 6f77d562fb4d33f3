// Clipboard sync through the real session server on loopback (listener, TLS-PSK channel, access, router,
// the clipboard handler and the sync rules) over a pasteboard in memory.
#include "platform/Clipboard/ClipboardSync.h"
#include "platform/Net/PskTlsServer.h"
#include "platform/Storage/FileKeychain.h"
#include "tests/fixtures/env/LoopbackSessionServer.h"
#include "tests/fixtures/env/TempHome.h"
#include "tests/fixtures/fakes/FakeDesktopEnvironment.h"
#include "tests/fixtures/fakes/FakePasteboard.h"
#include "tests/fixtures/fakes/MemorySettingsStore.h"
#include "tests/fixtures/peer/PeerVerificationCode.h"
#include "tests/fixtures/peer/TestPeer.h"

#include <gtest/gtest.h>

#include <mutex>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

class ClipboardSession : public ::testing::Test {
protected:
    void SetUp() override {
        desktop->pieces.settings = std::make_shared<testing::MemorySettingsStore>();
        desktop->pieces.keychain = std::make_shared<FileKeychain>(home.dataHome() / "kestrune");
        desktop->pieces.tlsListenerFactory = std::make_shared<PskTlsServerFactory>();
        desktop->pieces.clipboard = std::make_shared<ClipboardSync>(pasteboard, 0.05);
        host = testing::LoopbackSessionServer::start(
            desktop,
            [this](std::string_view line) {
                std::lock_guard lock(mutex);
                logs.emplace_back(line);
            },
            testing::LoopbackSessionServer::Approval::allowAll);
        ASSERT_TRUE(host);
    }

    // A phone that said hello; a remembered phone is let in without asking.
    std::unique_ptr<TestPeer> phoneSayingHello() {
        TestPeerOptions options;
        options.port = host->port();
        options.key = host->key();
        auto peer = TestPeer::connect(options);
        msg::Hello hello;
        hello.app = "test";
        hello.version = 1;
        hello.device = "Pixel";
        hello.deviceId = "phone-clipboard-01";
        hello.verifyNonce = testing::peerNonce();
        peer->send(hello);
        return peer;
    }

    testing::TempHome home;
    std::shared_ptr<testing::FakePasteboard> pasteboard = std::make_shared<testing::FakePasteboard>();
    std::shared_ptr<testing::FakeDesktopEnvironment> desktop = std::make_shared<testing::FakeDesktopEnvironment>();
    std::mutex mutex;
    std::vector<std::string> logs;
    std::unique_ptr<testing::LoopbackSessionServer> host;  // last: it stops before the log above goes
};

TEST_F(ClipboardSession, TextGoesBothWaysAndIdsGoOnAfterAReconnect) {
    pasteboard->set({{"UTF8_STRING", "on the desktop"}});
    auto phone = phoneSayingHello();
    auto item = phone->next<msg::ClipboardItem>(5);
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, (msg::ClipboardItem{1, "text", "on the desktop", std::nullopt, std::nullopt}));

    // The change made before the server watched is seen again by the first check, under the next id.
    item = phone->next<msg::ClipboardItem>(5);
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, (msg::ClipboardItem{2, "text", "on the desktop", std::nullopt, std::nullopt}));
    pasteboard->set({{"UTF8_STRING", "copied"}});
    item = phone->next<msg::ClipboardItem>(5);
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, (msg::ClipboardItem{3, "text", "copied", std::nullopt, std::nullopt}));

    // The phone's text is written, confirmed, and never sent back, not even when asked for.
    phone->send(msg::ClipboardItem{50, "text", "from the phone", std::nullopt, std::nullopt});
    auto result = phone->next<msg::ClipboardResult>(5);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (msg::ClipboardResult{50, true, std::nullopt}));
    EXPECT_EQ(pasteboard->bytesOf("UTF8_STRING"), "from the phone");
    phone->send(msg::ClipboardItem{51, "request", std::nullopt, std::nullopt, std::nullopt});
    result = phone->next<msg::ClipboardResult>(5);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (msg::ClipboardResult{51, false, "echo"}));

    // A new connection: the watch is restarted for it and the numbering goes on.
    phone->close();
    pasteboard->set({{"UTF8_STRING", "while away"}});
    auto again = phoneSayingHello();
    item = again->next<msg::ClipboardItem>(5);
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, (msg::ClipboardItem{4, "text", "while away", std::nullopt, std::nullopt}));
    {
        std::lock_guard lock(mutex);
        EXPECT_NE(std::find(logs.begin(), logs.end(), "clipboard 50: phone→desktop 14B"), logs.end());
    }
}

}  // namespace
}  // namespace kestrune
