/*
 * Stores secrets as files in a temporary home and checks what ends up on disk: modes, number of
 * files, and what happens to links and foreign files. The fixture points the keychain at its
 * default folder inside that home, and one service and account pair names the item that the tests
 * save, load and remove. Several tests prepare the folder by hand before the first save, because
 * the keychain has to cope with what it finds there.
 */
#include "platform/Storage/FileKeychain.h"
#include "tests/fixtures/env/TempHome.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

const std::string service = "com.kestrune.companion.pairing";
const std::string account = "snnmj-ccdiggy-adg-h0";

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// lstat() reports on a link itself rather than its target, and the mask leaves only the permission
// bits.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

class FileKeychainTest : public ::testing::Test {
protected:
    // Must be declared before `keychain`: defaultFolder() has to be evaluated when the temporary
    // home is already in place.
    testing::TempHome home;
    FileKeychain keychain{FileKeychain::defaultFolder()};
    fs::path itemPath() const { return keychain.folder() / *FileKeychain::fileName(service, account); }
};

TEST_F(FileKeychainTest, SecretLivesInAPrivateFileInAPrivateFolder) {
    EXPECT_EQ(keychain.folder(), home.dataHome() / "kestrune");
    EXPECT_FALSE(keychain.load(service, account));

    // Zero bytes at the start and in the middle would cut the secret short if it were handled as a
    // C string.
    auto secret = bytes({0, 1, 2, 0xff, 0, 42});
    ASSERT_TRUE(keychain.save(service, account, secret).ok());
    EXPECT_EQ(keychain.load(service, account), secret);
    EXPECT_EQ(modeOf(itemPath()), 0600u);
    EXPECT_EQ(modeOf(keychain.folder()), 0700u);

    // A second save replaces the item; no temporary file is left behind.
    auto second = bytes({9, 8, 7});
    ASSERT_TRUE(keychain.save(service, account, second).ok());
    EXPECT_EQ(keychain.load(service, account), second);
    // The distance between the iterators is the number of entries in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(keychain.folder()), fs::directory_iterator()), 1);

    EXPECT_TRUE(keychain.remove(service, account).ok());
    EXPECT_FALSE(keychain.load(service, account));
    EXPECT_EQ(keychain.remove(service, account).code, KeychainStatus::Code::notFound);
}

TEST_F(FileKeychainTest, WideFolderIsNarrowedAndOtherPeoplesFilesAreRefused) {
    fs::create_directories(keychain.folder());
    // Opens the folder to everyone (0777); the save has to bring it back to 0700.
    fs::permissions(keychain.folder(), fs::perms::all);
    ASSERT_TRUE(keychain.save(service, account, bytes({1})).ok());
    EXPECT_EQ(modeOf(keychain.folder()), 0700u);

    if (::geteuid() == 0) {
        // As root the owner check can be shown with a file handed to another user.
        ASSERT_EQ(::chown(itemPath().c_str(), 4242, 4242), 0);
        EXPECT_FALSE(keychain.load(service, account));
    }
}

TEST_F(FileKeychainTest, SymbolicLinksAreNeverFollowed) {
    fs::create_directories(keychain.folder());
    fs::path elsewhere = home.path() / "elsewhere";
    std::ofstream(elsewhere) << "not a secret";
    // The link is planted under the very name the keychain will use for this item.
    fs::create_symlink(elsewhere, itemPath());
    EXPECT_FALSE(keychain.load(service, account));
    // Saving replaces the link itself; the file it pointed to is untouched.
    ASSERT_TRUE(keychain.save(service, account, bytes({5})).ok());
    EXPECT_FALSE(fs::is_symlink(itemPath()));
    std::ifstream in(elsewhere);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a secret");

    // A symbolic link in place of the folder is refused too.
    fs::remove_all(keychain.folder());
    fs::create_directories(home.path() / "decoy");
    fs::create_directory_symlink(home.path() / "decoy", keychain.folder());
    EXPECT_FALSE(keychain.load(service, account));
    // Unlike a linked item, which is replaced, a linked folder makes the save fail, and nothing
    // may be written through it into the decoy.
    EXPECT_EQ(keychain.save(service, account, bytes({6})).code, KeychainStatus::Code::refused);
    EXPECT_TRUE(fs::is_empty(home.path() / "decoy"));
}

TEST_F(FileKeychainTest, FailedSaveKeepsTheOldSecret) {
    auto old = bytes({1, 2, 3, 4});
    ASSERT_TRUE(keychain.save(service, account, old).ok());

    // No file may grow beyond 2 bytes: the write of the new secret fails part way (even for root).
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that save()
    // can report.
    auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards. The new secret
    // has 6 bytes, so it cannot be written in full.
    tiny.rlim_cur = 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // The status is kept and checked only after the limit and signal handler are restored, so a
    // test report written to a file is not cut off as well.
    KeychainStatus status = keychain.save(service, account, bytes({9, 9, 9, 9, 9, 9}));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);

    EXPECT_EQ(status.code, KeychainStatus::Code::failed) << status.text();
    EXPECT_EQ(keychain.load(service, account), old);
    // One entry means the half-written attempt was cleared away and only the old item remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(keychain.folder()), fs::directory_iterator()), 1);
}

TEST(FileKeychainNames, OnlyPlainNamesMakeFiles) {
    EXPECT_EQ(FileKeychain::fileName("a.b", "c-d_e"), "a.b.c-d_e.secret");
    // An empty part, a slash, a leading dot or a space gives no file name at all, so no service or
    // account can lead out of the folder.
    for (auto [s, a] : std::initializer_list<std::pair<const char*, const char*>>{
             {"", "x"}, {"x", ""}, {"../x", "y"}, {"x", "a/b"}, {".hidden", "y"}, {"x", "sp ace"}})
        EXPECT_FALSE(FileKeychain::fileName(s, a)) << s << " " << a;
    FileKeychain keychain("/nonexistent-never-created");
    EXPECT_EQ(keychain.save("../x", "y", bytes({1})).code, KeychainStatus::Code::refused);
}

}  // namespace
}  // namespace kestrune
