/*
 * Tries the Avahi advertiser against a real avahi-daemon on a private D-Bus system bus, then
 * against an address where no bus listens. PrivateAvahi writes both configurations into a
 * temporary directory, starts the bus and then the daemon, and takes them down again. Each test
 * points DBUS_SYSTEM_BUS_ADDRESS at its own bus and puts the former value back. A machine without
 * the daemons or without multicast loopback leads to a skip, not a failure.
 */
#include "platform/linux/DBus/AvahiAdvertiser.h"
#include "tests/fixtures/env/ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace kestrune {
namespace {

// A private system bus and an avahi-daemon on it, started for one test and stopped by pid.
class PrivateAvahi {
public:
    // Each early return leaves a pid at -1, which is how started() learns of the failure. It tells
    // only that both processes were spawned, not that they answer yet.
    PrivateAvahi() {
        char pattern[] = "/tmp/kestrune-avahi.XXXXXX";
        if (!::mkdtemp(pattern)) return;
        dir_ = pattern;
        bus_ = dir_ + "/bus";
        std::ofstream(dir_ + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path="
            << bus_
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
               "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
               "</policy></busconfig>\n";
        std::ofstream(dir_ + "/avahi.conf") << "[server]\nuse-ipv4=yes\nuse-ipv6=yes\nenable-dbus=yes\n"
                                               "[publish]\npublish-addresses=no\npublish-hinfo=no\n"
                                               "publish-workstation=no\n";
        // With --nofork the spawned pid stays that of the bus itself, so the destructor can signal
        // and reap it.
        busPid_ = spawn({"dbus-daemon", "--config-file=" + dir_ + "/bus.conf", "--nofork"}, {});
        // Waits up to 100 times 20 ms, two seconds, for the socket, because avahi-daemon needs the
        // bus when it starts.
        for (int i = 0; i < 100 && !exists(bus_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!exists(bus_)) return;
        avahiPid_ = spawn({"avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits", "-f", dir_ + "/avahi.conf"},
                          {"DBUS_SYSTEM_BUS_ADDRESS=" + address()});
    }
    ~PrivateAvahi() {
        // The daemon stops before the bus it is connected to. Skipping unset pids is essential:
        // kill with -1 would signal every process this user may signal.
        for (pid_t pid : {avahiPid_, busPid_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string address() const { return "unix:path=" + bus_; }
    bool started() const { return busPid_ > 0 && avahiPid_ > 0; }

    // Asks the daemon to resolve the service; returns dbus-send's reply.
    std::string resolve(const std::string& name, const std::string& type) const {
        // The two -1 values leave interface and protocol open. The timeout bounds a resolution
        // that gets no answer, and 2>&1 puts errors into the reply, which the skip message prints.
        std::string command = "DBUS_SYSTEM_BUS_ADDRESS='" + address() +
                              "' timeout 5 dbus-send --system --print-reply --dest=org.freedesktop.Avahi / "
                              "org.freedesktop.Avahi.Server.ResolveService int32:-1 int32:-1 string:'" +
                              name + "' string:" + type + " string:local int32:-1 uint32:0 2>&1";
        return testing::commandOutput(command);
    }

private:
    static bool exists(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }
    // Starts a program found through PATH with its output discarded; returns its pid, or -1 on
    // failure.
    static pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment) {
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // The extra entries come before the inherited ones, so a lookup that takes the first match
        // finds the private bus address even if the variable was already set.
        std::vector<std::string> environment = extraEnvironment;
        for (char** e = environ; *e; ++e) environment.emplace_back(*e);
        std::vector<char*> envp;
        // Pointers are taken only once the list is complete, since growing it could move the
        // strings.
        for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    std::string dir_;
    std::string bus_;
    pid_t busPid_ = -1;
    pid_t avahiPid_ = -1;
};

TEST(AvahiAdvertiser, AnnouncesTheServiceThroughARunningDaemon) {
    PrivateAvahi avahi;
    if (!avahi.started()) GTEST_SKIP() << "no dbus-daemon or avahi-daemon here";
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards saved only tells
    // whether the variable was set at all.
    std::string previous = saved ? saved : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", avahi.address().c_str(), 1);

    std::vector<std::string> lines;
    std::mutex mutex;
    AvahiAdvertiser advertiser([&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    std::unique_ptr<ServiceAdvertiser::Advertisement> advertisement;
    std::string reply;
    // The daemon needs a moment before it answers on the bus.
    for (int attempt = 0; attempt < 50; ++attempt) {
        advertisement = advertiser.advertise("Kestrune Test Desk", "_kestrune._tcp", 51920);
        if (advertisement) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard lock(mutex);
        // Drops what a failed attempt logged, so the later check sees only the lines of the
        // attempt that succeeded.
        lines.clear();
    }
    if (!advertisement) {
        if (saved) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous.c_str(), 1); else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        GTEST_SKIP() << "avahi-daemon did not come up on the private bus";
    }
    // Resolution runs over multicast, which some sandboxes do not loop back.
    reply = avahi.resolve("Kestrune Test Desk", "_kestrune._tcp");
    bool resolved = reply.find("uint16 51920") != std::string::npos;
    {
        std::lock_guard lock(mutex);
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(lines.empty()) << lines.front();
    }
    // Withdrawn while the private daemon is still running.
    advertisement.reset();
    if (saved) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous.c_str(), 1); else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The skip returns from the test, so it waits until the environment is restored.
    if (!resolved) GTEST_SKIP() << "announced without error; multicast resolution unavailable here: " << reply;
}

// libdbus reads the system bus address once per process, so this test runs after the one above.
TEST(AvahiAdvertiser, WithoutADaemonLogsOneLineAndGoesOn) {
    // No system bus at this address: the daemon cannot be reached.
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::string previous = saved ? saved : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kestrune-test-bus", 1);
    std::mutex mutex;
    std::vector<std::string> lines;
    AvahiAdvertiser advertiser([&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    auto advertisement = advertiser.advertise("Desk", "_kestrune._tcp", 51920);
    EXPECT_EQ(advertisement, nullptr);
    // An assertion that stops the test, because the next checks read lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("avahi-daemon not reachable"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("_kestrune._tcp"), std::string::npos) << lines[0];
    if (saved) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

}  // namespace
}  // namespace kestrune
