/*
 * Builds the Linux implementations of the desktop services once, in the constructor, and hands out
 * shared references to them afterwards. The X11 parts all receive the same display name, and the
 * parts that report outcomes receive the same log hook. Parts switched off by the options, or a
 * clipboard that cannot be opened, stay null or empty, and the getters pass that on to the caller.
 * Capture streams and running-app sources are the exception to sharing: each request creates a new
 * one.
 */
#include "platform/linux/LinuxDesktopEnvironment.h"

#include "platform/Audio/AacEld/AacEldEncoder.h"
#include "platform/Clipboard/ClipboardSync.h"
#include "platform/linux/DBus/AvahiAdvertiser.h"
#include "platform/linux/DBus/KeychainChooser.h"
#include "platform/linux/DBus/LogindPowerController.h"
#include "platform/linux/Net/LinuxInterfaceAddresses.h"
#include "platform/linux/Pulse/PulsePcmPlayback.h"
#include "platform/linux/Pulse/PulseSystemAudioCapture.h"
#include "platform/linux/X11/UnlockController.h"
#include "platform/linux/X11/X11CaptureStream.h"
#include "platform/linux/X11/X11CursorSource.h"
#include "platform/linux/X11/X11DesktopActions.h"
#include "platform/linux/X11/X11DisplayListing.h"
#include "platform/linux/X11/X11InputEvents.h"
#include "platform/linux/X11/X11Pasteboard.h"
#include "platform/linux/X11/X11RunningApps.h"
#include "platform/linux/X11/X11ScreenImageCapture.h"
#include "platform/linux/X11/X11ScreenWaker.h"
#include "platform/linux/X11/XkbLayoutSource.h"
#include "platform/Net/AsioLoopbackConnector.h"
#include "platform/Net/BeastWebSocketClient.h"
#include "platform/Net/HostIdentity.h"
#include "platform/Net/PskTlsServer.h"
#include "platform/Storage/FileKeychain.h"
#include "platform/Storage/JsonSettingsFile.h"
#include "platform/Video/X265HevcEncoder.h"

namespace kestrune {

// displayName_ is copied first and later parts read the member. The options are read throughout
// the body, so they must not be moved from early.
LinuxDesktopEnvironment::LinuxDesktopEnvironment(Options options, LogHook log)
    : displayName_(options.displayName) {
    settings_ = JsonSettingsFile::shared(
        options.settingsPath.empty() ? JsonSettingsFile::defaultPath() : options.settingsPath, log);
    // A given folder settles the choice, and chooseKeychain is then not consulted at all.
    if (options.keychainFolder) {
        keychain_ = std::make_shared<FileKeychain>(*options.keychainFolder);
    } else {
        keychain_ = chooseKeychain(log);
    }
    listenerFactory_ = std::make_shared<PskTlsServerFactory>();
    // Without advertising the pointer stays null, and serviceAdvertiser returns that null.
    if (options.advertise) advertiser_ = std::make_shared<AvahiAdvertiser>(log);
    webSockets_ = std::make_shared<BeastWebSocketClient>();
    loopback_ = std::make_shared<AsioLoopbackConnector>();
    addresses_ = std::make_shared<LinuxInterfaceAddresses>();

    displays_ = std::make_shared<X11DisplayListing>(displayName_);
    images_ = std::make_shared<X11ScreenImageCapture>(displayName_);
    cursor_ = std::make_shared<X11CursorSource>(displayName_);
    input_ = std::make_shared<X11InputEvents>(displayName_);
    actions_ = std::make_shared<X11DesktopActions>(displayName_);
    layouts_ = std::make_shared<XkbLayoutSource>(displayName_);
    X265Threading threading;
    threading.poolThreads = options.encoderThreads;
    // An empty optional leaves the adaptive plan in force; a value fixes one parallelism for the
    // streams made by this factory.
    threading.fixed = options.encoderParallelism;
    encoderFactory_ = X265HevcEncoder::factory(threading);

    // With audio off the three factories stay empty, so callers must test them before calling.
    if (options.audio) {
        audioCaptureFactory_ = PulseSystemAudioCapture::factory(log);
        audioEncoderFactory_ = [](int kbps) { return makeAacEldEncoder(kbps); };
        playbackFactory_ = PulsePcmPlayback::factory();
    }

    LogindPowerController::Options power;
    power.screen = std::make_shared<X11ScreenWaker>(displayName_);
    // The power controller has to exist before the unlocker, which is given a reference to it.
    power_ = std::make_shared<LogindPowerController>(std::move(power), log);
    unlocker_ = std::make_shared<UnlockController>(displayName_, power_, log);

    X11Pasteboard::Options pasteboard;
    pasteboard.displayName = displayName_;
    // When the selection cannot be opened, clipboard_ stays null and the rest of the environment
    // still works.
    if (auto selection = X11Pasteboard::open(std::move(pasteboard), log))
        clipboard_ = std::make_shared<ClipboardSync>(std::move(selection));
}

LinuxDesktopEnvironment::~LinuxDesktopEnvironment() = default;

std::string LinuxDesktopEnvironment::hostName() { return hostDisplayName(); }

std::string LinuxDesktopEnvironment::osVersion() { return operatingSystemVersion(); }

// Defined here and not in the header because converting to the interface needs the complete
// LogindPowerController, which the header only forward-declares.
std::shared_ptr<PowerControlling> LinuxDesktopEnvironment::powerControl() { return power_; }

// The same object as powerControl returns, so a hold taken here and a lock or sleep asked for
// there go through one controller.
std::shared_ptr<KeepAwakeHolding> LinuxDesktopEnvironment::keepAwake() { return power_; }

std::shared_ptr<Unlocking> LinuxDesktopEnvironment::unlocker() { return unlocker_; }
std::shared_ptr<RunningAppsSource> LinuxDesktopEnvironment::createRunningApps() {
    return std::make_shared<X11RunningApps>(displayName_);
}

// The caller is the sole owner of the stream; the environment keeps no reference to it.
std::unique_ptr<ScreenCaptureStream> LinuxDesktopEnvironment::createCaptureStream() {
    return std::make_unique<X11CaptureStream>(displayName_);
}

}  // namespace kestrune
