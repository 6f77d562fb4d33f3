// The Secret Service keychain against a real GNOME Keyring on a private session bus, unlocked with an
// empty password, and the choice of keychain with and without a session bus.
#include "platform/linux/DBus/KeychainChooser.h"
#include "platform/linux/DBus/SecretServiceKeychain.h"
#include "platform/Storage/FileKeychain.h"
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/PrivateBus.h"
#include "tests/fixtures/env/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace kestrune {
namespace {

const std::string service = "com.kestrune.companion.pairing";
const std::string account = "snnmj-ccdiggy-adg-h0";

// Removes an environment variable for the life of the object and then restores its old value; one
// that was not set stays unset. Only the pointer to the name is kept, so the name must outlive the
// object, as a string literal does.
class ScopedUnset {
public:
    explicit ScopedUnset(const char* name) : name_(name) {
        // The value is copied before unsetenv, because the pointer from getenv need not stay valid
        // once the environment changes.
        if (const char* v = std::getenv(name)) old_ = v;
        ::unsetenv(name);
    }
    ~ScopedUnset() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};


// Runs first (declared first): no session bus at all.
TEST(KeychainChooser, WithoutASessionBusTheFileKeychainIsUsed) {
    testing::TempHome home;
    ScopedUnset bus("DBUS_SESSION_BUS_ADDRESS");
    // Clearing the address alone is not enough: D-Bus libraries also look for a socket named "bus"
    // in the runtime folder.
    ScopedUnset runtime("XDG_RUNTIME_DIR");
    std::string reason;
    EXPECT_FALSE(SecretServiceKeychain::usable(2.0, &reason));
    EXPECT_EQ(reason, "no session bus");
    std::vector<std::string> lines;
    auto keychain = chooseKeychain([&](std::string_view line) { lines.emplace_back(line); });
    // The chooser returns the common keychain type, so the cast is what reveals which
    // implementation was picked.
    ASSERT_TRUE(std::dynamic_pointer_cast<FileKeychain>(keychain));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "keychain: no session bus; using the file keychain in " + (home.dataHome() / "kestrune").string());
}

// The bus and the keyring daemon are started once and shared by the suite through static members.
// Tests therefore share stored items too, and each has to clear what it depends on.
class SecretServiceKeychainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = new testing::TempHome();
        ::setenv("XDG_RUNTIME_DIR", (home->path() / "run").c_str(), 1);
        std::filesystem::create_directories(home->path() / "run");
        // The XDG rules demand that the runtime folder be accessible to its owner alone.
        std::filesystem::permissions(home->path() / "run", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(home->dataHome() / "keyrings");
        bus = new testing::PrivateBus(home->path() / "bus");

        // Nothing on this bus yet: a Secret Service is not found, and quickly.
        auto before = std::chrono::steady_clock::now();
        std::string reason;
        bool usableBefore = SecretServiceKeychain::usable(2.0, &reason);
        // The outcome is kept for a later test. It has to be measured here, since the daemon is
        // running by the time the first test body starts.
        absentReason = new std::string(reason);
        absentWasUsable = usableBefore;
        absentTook = std::chrono::steady_clock::now() - before;

        // "--unlock" reads the login keyring's password (empty) from standard input and creates the
        // keyring unlocked.
        keyring = new testing::ChildProcess(
            {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, "\n");
        // Waits for the daemon to take its name on the bus, with up to 100 pauses of 100 ms, 10
        // seconds in all besides the probes themselves. If it never appears, the loop just ends
        // and the assertion in the storing test reports the reason.
        for (int attempt = 0; attempt < 100 && !SecretServiceKeychain::usable(2.0); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    static void TearDownTestSuite() {
        // The daemon is a client of the bus and the bus lives in the home folder, so they go in
        // this order.
        delete keyring;
        delete bus;
        delete home;
        delete absentReason;
    }

    static inline testing::TempHome* home = nullptr;
    static inline testing::PrivateBus* bus = nullptr;
    static inline testing::ChildProcess* keyring = nullptr;
    static inline std::string* absentReason = nullptr;
    // Starts as true, the failing value, so the test cannot pass unless the check in
    // SetUpTestSuite has really run.
    static inline bool absentWasUsable = true;
    static inline std::chrono::steady_clock::duration absentTook{};
};

TEST_F(SecretServiceKeychainTest, ABusWithoutASecretServiceIsNotUsable) {
    EXPECT_FALSE(absentWasUsable);
    EXPECT_EQ(absentReason->rfind("no Secret Service: ", 0), 0u) << *absentReason;
    EXPECT_LT(absentTook, std::chrono::seconds(3));
}

TEST_F(SecretServiceKeychainTest, StoresReplacesAndRemovesBinarySecrets) {
    std::string reason;
    ASSERT_TRUE(SecretServiceKeychain::usable(2.0, &reason)) << reason;
    SecretServiceKeychain keychain;
    // Clears any leftover item. The status is ignored because finding nothing to remove is fine
    // here.
    keychain.remove(service, account);
    EXPECT_FALSE(keychain.load(service, account));

    std::vector<uint8_t> secret(32);
    // The product is cut to a byte, so i = 7 gives 259 - 256 = 3. The zero is the very first byte,
    // and code treating the secret as a C string would store nothing.
    for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<uint8_t>(i * 37);  // holds a zero byte
    ASSERT_TRUE(keychain.save(service, account, secret).ok());
    EXPECT_EQ(keychain.load(service, account), secret);
    EXPECT_FALSE(keychain.load(service, "other-account"));

    // Same service and account as before, so this must overwrite the first secret and not add a
    // second item; the count below checks that.
    std::vector<uint8_t> second(32, 0xAB);
    ASSERT_TRUE(keychain.save(service, account, second).ok());
    EXPECT_EQ(keychain.load(service, account), second);

    // One item only, visible to the desktop's own tools.
    testing::ChildProcess lookup({"secret-tool", "search", "--all", "service", service});
    int items = 0;
    // Ends when readLine has no further line to give. secret-tool prints one "label = " line for
    // each item it finds.
    while (auto line = lookup.readLine(std::chrono::seconds(5)))
        if (line->rfind("label = ", 0) == 0) ++items;
    EXPECT_EQ(items, 1);

    EXPECT_TRUE(keychain.remove(service, account).ok());
    EXPECT_FALSE(keychain.load(service, account));
    // Removing twice tells a missing item apart from a successful removal.
    EXPECT_EQ(keychain.remove(service, account).code, KeychainStatus::Code::notFound);
}

TEST_F(SecretServiceKeychainTest, ChooserPrefersTheSecretService) {
    std::vector<std::string> lines;
    auto keychain = chooseKeychain([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_TRUE(std::dynamic_pointer_cast<SecretServiceKeychain>(keychain));
    EXPECT_EQ(lines, std::vector<std::string>{"keychain: using the Secret Service"});
}

// A service that owns the Secret Service's name but never answers must not stall the caller.
TEST(SecretServiceKeychainStalled, UnansweredServiceCountsAsUnusableWithinTheTimeLimit) {
    testing::TempHome home;
    testing::PrivateBus bus(home.path() / "bus");
    // Takes the well-known name and then sleeps without running a main loop, so calls are
    // delivered to it but no reply is ever sent.
    testing::ChildProcess squatter({"/usr/bin/python3", "-c",
                                    "import dbus, time\n"
                                    "bus = dbus.SessionBus()\n"
                                    "bus.request_name('org.freedesktop.secrets')\n"
                                    "print('ready', flush=True)\n"
                                    "time.sleep(60)\n"});
    // The line is printed after the name has been acquired, so the stall is in place before the
    // clock starts.
    ASSERT_EQ(squatter.readLine(std::chrono::seconds(10)), "ready");
    auto before = std::chrono::steady_clock::now();
    std::string reason;
    EXPECT_FALSE(SecretServiceKeychain::usable(1.0, &reason));
    // Leaves slack over the limit of 1 second, yet stays far below the 25 seconds or so that D-Bus
    // libraries wait for a reply by default.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(reason.rfind("no Secret Service: ", 0), 0u) << reason;

    std::vector<std::string> lines;
    // The chooser takes the time limit as well, and must fall back to the file keychain when the
    // service does not answer.
    auto keychain = chooseKeychain([&](std::string_view line) { lines.emplace_back(line); }, 1.0);
    EXPECT_TRUE(std::dynamic_pointer_cast<FileKeychain>(keychain));
}

}  // namespace
}  // namespace kestrune
