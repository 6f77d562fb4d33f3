/*
 * Checks how a pairing secret is created, loaded, replaced and removed through KeychainStore, and
 * above all that a failed write never costs the existing secret. FakeKeychain keeps items in a map
 * and can refuse writes, which makes the order of backend calls visible. Other tests use
 * FileKeychain in a temporary home, so persistence and a real write error are covered as well. A
 * result carries an optional secret and a status; when saving fails, the secret is empty and the
 * status gives the reason.
 */
#include "core/Pairing/KeychainStore.h"
#include "core/Pairing/Pairing.h"
#include "platform/Storage/FileKeychain.h"
#include "tests/fixtures/env/TempHome.h"

#include <gtest/gtest.h>

#include <map>

#include <signal.h>
#include <sys/resource.h>

namespace kestrune {
namespace {

// A keychain in memory whose writes can be made to fail.
class FakeKeychain final : public Keychain {
public:
    std::string description() const override { return "fake"; }
    std::optional<std::vector<uint8_t>> load(const std::string& s, const std::string& a) override {
        auto found = items.find({s, a});
        if (found == items.end()) return std::nullopt;
        return found->second;
    }
    KeychainStatus save(const std::string& s, const std::string& a, std::span<const uint8_t> secret) override {
        // Counts the attempt even if it is then refused. A refused save returns before touching
        // the map, so the old value remains.
        ++saves;
        if (failSaves) return {KeychainStatus::Code::failed, "disk full"};
        items[{s, a}] = {secret.begin(), secret.end()};
        return KeychainStatus::success();
    }
    KeychainStatus remove(const std::string& s, const std::string& a) override {
        ++removes;
        // Removing something absent gives notFound, which is not a success.
        return items.erase({s, a}) ? KeychainStatus::success() : KeychainStatus{KeychainStatus::Code::notFound, {}};
    }
    std::map<std::pair<std::string, std::string>, std::vector<uint8_t>> items;
    bool failSaves = false;
    int saves = 0;
    // Lets a test prove that a reset overwrote the item and did not delete it first.
    int removes = 0;
};

TEST(Pairing, SecretsAre32FreshRandomBytes) {
    auto a = Pairing::generateSecret();
    auto b = Pairing::generateSecret();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), Pairing::secretLength);
    // Two random 32-byte values are equal with a chance of 1 in 2^256, so a match means the
    // generator is not random.
    EXPECT_NE(*a, *b);
    // Service and account together form the lookup key. Changing either would leave an already
    // stored secret unfound, and the next start would create a new one.
    EXPECT_STREQ(Pairing::keychainService, "com.kestrune.companion.pairing");
    EXPECT_STREQ(Pairing::keychainAccount, "snnmj-ccdiggy-adg-h0");
}

TEST(KeychainStore, FirstStartCreatesTheSecretAndTheNextStartLoadsIt) {
    testing::TempHome home;
    auto files = std::make_shared<FileKeychain>(FileKeychain::defaultFolder());
    KeychainStore store(files, Pairing::keychainService, Pairing::keychainAccount);
    // Plain load never creates anything; only loadOrCreate does.
    EXPECT_FALSE(store.load());
    auto created = store.loadOrCreate().secret;
    ASSERT_TRUE(created);
    EXPECT_EQ(created->size(), 32u);
    // Has its own FileKeychain, so the folder is all it shares with the first store, and an equal
    // secret must have come from disk.
    KeychainStore again(std::make_shared<FileKeychain>(FileKeychain::defaultFolder()), Pairing::keychainService,
                        Pairing::keychainAccount);
    EXPECT_EQ(again.loadOrCreate().secret, created);

    EXPECT_TRUE(store.remove().ok());
    EXPECT_FALSE(store.remove().ok());  // nothing left; callers ignore this
    EXPECT_FALSE(store.load());
}

// Deleting first would open a gap in which a failed save leaves no secret at all.
TEST(KeychainStore, ResetReplacesTheSecretWithoutRemovingItFirst) {
    auto keychain = std::make_shared<FakeKeychain>();
    KeychainStore store(keychain, "svc", "acct");
    auto old = store.loadOrCreate().secret;
    ASSERT_TRUE(old);
    auto replaced = store.replaceWithNew();
    ASSERT_TRUE(replaced.status.ok());
    ASSERT_TRUE(replaced.secret);
    EXPECT_NE(*replaced.secret, *old);
    EXPECT_EQ(store.load(), replaced.secret);
    EXPECT_EQ(keychain->removes, 0);
    EXPECT_EQ(keychain->items.size(), 1u);
}

TEST(KeychainStore, FailedResetOrSaveKeepsTheOldSecretAndReportsTheFailure) {
    auto keychain = std::make_shared<FakeKeychain>();
    KeychainStore store(keychain, "svc", "acct");
    auto old = store.loadOrCreate().secret;
    ASSERT_TRUE(old);

    keychain->failSaves = true;
    auto replaced = store.replaceWithNew();
    EXPECT_FALSE(replaced.secret);
    EXPECT_EQ(replaced.status.code, KeychainStatus::Code::failed);
    EXPECT_EQ(replaced.status.text(), "failed (disk full)");
    // The new secret was generated but not saved, so it is withheld and the old one stays in
    // force.
    EXPECT_EQ(store.load(), old);

    // With no secret at all, a failed save means no secret.
    keychain->items.clear();
    // An unsaved secret is not handed out, since it would be gone at the next start.
    const auto created = store.loadOrCreate();
    EXPECT_FALSE(created.secret);
    EXPECT_EQ(created.status.text(), "failed (disk full)");
}

TEST(KeychainStore, ResetWhoseFileWriteFailsKeepsTheOldKeyInTheFileKeychain) {
    testing::TempHome home;
    KeychainStore store(std::make_shared<FileKeychain>(FileKeychain::defaultFolder()), Pairing::keychainService,
                        Pairing::keychainAccount);
    auto old = store.loadOrCreate().secret;
    ASSERT_TRUE(old);

    // Files may not grow past 8 bytes while the reset runs, so writing the new 32 bytes fails.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an ordinary error.
    auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be restored
    // without privileges.
    tiny.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // The limit applies to the whole process, so it covers this one call and is lifted before the
    // results are checked.
    auto replaced = store.replaceWithNew();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);

    EXPECT_FALSE(replaced.secret);
    EXPECT_EQ(replaced.status.code, KeychainStatus::Code::failed) << replaced.status.text();
    EXPECT_EQ(store.load(), old);
    // The failed write must not leave a damaged file that would make the store create a different
    // secret.
    EXPECT_EQ(store.loadOrCreate().secret, old);
}

}  // namespace
}  // namespace kestrune
