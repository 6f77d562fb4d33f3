/*
 * Checks the Linux permission probe first against a live sound server and then against a socket
 * path where none answers, expecting a plain reading and a request to agree both times.
 */
#include "platform/linux/Permissions/LinuxPermissionProbe.h"
#include "tests/fixtures/env/PulseTestSupport.h"
#include "tests/fixtures/env/ScopedVariable.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(PulsePermissionProbe, SoundIsGrantedWhileTheServerAnswersWithAMonitoredDefaultOutput) {
    KESTRUNE_REQUIRE_PULSE();
    LinuxPermissionProbe probe;
    EXPECT_EQ(probe.macSound(), (PermissionReading{PermissionStatus::granted, ""}));
    EXPECT_EQ(probe.requestMacSound(), PermissionStatus::granted) << "a request checks again";

    // The server is down: the socket it was at answers no more.
    testing::ScopedVariable down("PULSE_SERVER", "unix:" + testing::tempPath("no-sound-server"));
    // The same probe object is asked again, so this also shows that an earlier granted answer is
    // not held on to.
    const auto reading = probe.macSound();
    EXPECT_EQ(reading.status, PermissionStatus::needed);
    EXPECT_TRUE(reading.reason.starts_with("the sound server does not answer: ")) << reading.reason;
    EXPECT_EQ(probe.requestMacSound(), PermissionStatus::needed);
}

}  // namespace
}  // namespace kestrune
