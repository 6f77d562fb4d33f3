#pragma once

#include "platform/DesktopEnvironment.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Video/EncoderThreadingPlan.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kestrune {

class LogindPowerController;

// The Linux desktop: X11 for the displays, capture, screenshots and cursor, libx265 for the screen,
// PulseAudio and our AAC-ELD encoder for system audio, PulseAudio playback for the phone's microphone,
// the JSON settings file, the Secret Service (or the file keychain), the TLS-PSK server, Avahi, and
// Beast and Asio for the relay, XTest for input, systemd-logind (and the X screen saver) for power, the
// CLIPBOARD selection for the clipboard.
class LinuxDesktopEnvironment final : public DesktopEnvironment {
public:
    struct Options {
        std::string displayName;  // "" means $DISPLAY
        int encoderThreads = 0;   // 0 lets the encoder choose
        // One parallelism for every video stream in place of the adaptive plan (benchmarks compare them).
        std::optional<EncoderParallelism> encoderParallelism;
        bool audio = true;        // system audio and microphone
        bool advertise = true;    // announce the listener with Avahi
        // "" means the default settings file (under XDG_CONFIG_HOME).
        std::filesystem::path settingsPath;
        // A file keychain in this folder; without it the Secret Service when reachable, else the file
        // keychain under XDG_DATA_HOME.
        std::optional<std::filesystem::path> keychainFolder;
    };

    explicit LinuxDesktopEnvironment(Options options, LogHook log = {});
    ~LinuxDesktopEnvironment() override;

    std::shared_ptr<SettingsStore> settings() override { return settings_; }
    std::shared_ptr<Keychain> keychain() override { return keychain_; }

    std::shared_ptr<TlsListenerFactory> tlsListenerFactory() override { return listenerFactory_; }
    std::shared_ptr<ServiceAdvertiser> serviceAdvertiser() override { return advertiser_; }
    std::shared_ptr<WebSocketClient> webSocketClient() override { return webSockets_; }
    std::shared_ptr<LoopbackConnector> loopbackConnector() override { return loopback_; }
    std::shared_ptr<InterfaceAddresses> interfaceAddresses() override { return addresses_; }
    std::string hostName() override;
    std::string osVersion() override;

    std::shared_ptr<DisplayListing> displays() override { return displays_; }
    std::unique_ptr<ScreenCaptureStream> createCaptureStream() override;
    std::shared_ptr<ScreenImageCapture> screenImages() override { return images_; }
    std::shared_ptr<CursorSource> cursorSource() override { return cursor_; }
    HevcEncoderFactory hevcEncoderFactory() override { return encoderFactory_; }

    SystemAudioCaptureFactory systemAudioCaptureFactory() override { return audioCaptureFactory_; }
    AudioEncoderFactory audioEncoderFactory() override { return audioEncoderFactory_; }
    PcmPlaybackFactory pcmPlaybackFactory() override { return playbackFactory_; }

    std::shared_ptr<InputEventPosting> inputEvents() override { return input_; }
    std::shared_ptr<DesktopActions> desktopActions() override { return actions_; }
    std::shared_ptr<ClipboardAccess> clipboard() override { return clipboard_; }
    std::shared_ptr<PowerControlling> powerControl() override;
    std::shared_ptr<KeepAwakeHolding> keepAwake() override;
    std::shared_ptr<Unlocking> unlocker() override;

    std::shared_ptr<KeyboardLayoutSource> keyboardLayouts() override { return layouts_; }
    std::shared_ptr<RunningAppsSource> createRunningApps() override;

private:
    const std::string displayName_;
    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<Keychain> keychain_;
    std::shared_ptr<TlsListenerFactory> listenerFactory_;
    std::shared_ptr<ServiceAdvertiser> advertiser_;
    std::shared_ptr<WebSocketClient> webSockets_;
    std::shared_ptr<LoopbackConnector> loopback_;
    std::shared_ptr<InterfaceAddresses> addresses_;
    std::shared_ptr<DisplayListing> displays_;
    std::shared_ptr<ScreenImageCapture> images_;
    std::shared_ptr<CursorSource> cursor_;
    std::shared_ptr<InputEventPosting> input_;
    std::shared_ptr<DesktopActions> actions_;
    HevcEncoderFactory encoderFactory_;
    SystemAudioCaptureFactory audioCaptureFactory_;
    AudioEncoderFactory audioEncoderFactory_;
    PcmPlaybackFactory playbackFactory_;
    std::shared_ptr<LogindPowerController> power_;  // also the keep-awake
    std::shared_ptr<Unlocking> unlocker_;            // types into the screen locker
    std::shared_ptr<ClipboardAccess> clipboard_;
    std::shared_ptr<KeyboardLayoutSource> layouts_;
};

}  // namespace kestrune
