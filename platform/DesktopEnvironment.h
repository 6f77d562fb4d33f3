#pragma once

#include "platform/Audio/AudioEncoding.h"
#include "platform/Audio/PcmPlayback.h"
#include "platform/Audio/SystemAudioCapture.h"
#include "platform/Video/HevcEncoder.h"

#include <memory>
#include <string>

namespace kestrune {

class ClipboardAccess;
class CursorSource;
class DesktopActions;
class DisplayListing;
class InputEventPosting;
class InterfaceAddresses;
class KeyboardLayoutSource;
class KeepAwakeHolding;
class Keychain;
class LoopbackConnector;
class PowerControlling;
class RunningAppsSource;
class ScreenCaptureStream;
class ScreenImageCapture;
class ServiceAdvertiser;
class SettingsStore;
class TlsListenerFactory;
class Unlocking;
class WebSocketClient;

// The desktop the server runs on: makes each platform piece the server and its sessions use. The
// application (or a test) chooses one implementation and hands it to the core, which never builds a
// desktop's object itself.
//
// Shared pieces are made once and the same object comes back from every call; the create* methods and
// the factories make a new object per use. A piece the desktop does not have comes back as nullptr (or an
// empty factory): the feature built on it is left out, and its messages are logged and ignored. Every
// method may be called from any thread.
class DesktopEnvironment {
public:
    virtual ~DesktopEnvironment() = default;

    // Storage --------------------------------------------------------------------------------------------
    // The user's settings, shared by everything that keeps a setting.
    virtual std::shared_ptr<SettingsStore> settings() = 0;
    // Where the pairing secret is kept.
    virtual std::shared_ptr<Keychain> keychain() = 0;

    // Network --------------------------------------------------------------------------------------------
    virtual std::shared_ptr<TlsListenerFactory> tlsListenerFactory() = 0;
    // Announces the listener on the local network; nullptr: not announced.
    virtual std::shared_ptr<ServiceAdvertiser> serviceAdvertiser() = 0;
    // The relay link's WebSocket to the relay and its connections to the local listener.
    virtual std::shared_ptr<WebSocketClient> webSocketClient() = 0;
    virtual std::shared_ptr<LoopbackConnector> loopbackConnector() = 0;
    // This computer's addresses, for the pairing link.
    virtual std::shared_ptr<InterfaceAddresses> interfaceAddresses() = 0;
    // The computer's name as people know it (also the announced service name), and the operating
    // system's version text.
    virtual std::string hostName() = 0;
    virtual std::string osVersion() = 0;

    // Screen ---------------------------------------------------------------------------------------------
    // The displays; nullptr: this desktop has no screen to share.
    virtual std::shared_ptr<DisplayListing> displays() = 0;
    // A new capture stream, one per video; nullptr: screenshots only.
    virtual std::unique_ptr<ScreenCaptureStream> createCaptureStream() = 0;
    // Screenshots, legacy pictures and the access probe.
    virtual std::shared_ptr<ScreenImageCapture> screenImages() = 0;
    virtual std::shared_ptr<CursorSource> cursorSource() = 0;
    virtual HevcEncoderFactory hevcEncoderFactory() = 0;

    // Sound ----------------------------------------------------------------------------------------------
    // The system audio and its encoder; either empty: no system audio.
    virtual SystemAudioCaptureFactory systemAudioCaptureFactory() = 0;
    virtual AudioEncoderFactory audioEncoderFactory() = 0;
    // Playback of the phone's microphone; empty: the microphone is not played.
    virtual PcmPlaybackFactory pcmPlaybackFactory() = 0;

    // Input, clipboard, power ----------------------------------------------------------------------------
    // The input events of the desktop; nullptr: this desktop takes no input.
    virtual std::shared_ptr<InputEventPosting> inputEvents() = 0;
    virtual std::shared_ptr<ClipboardAccess> clipboard() = 0;
    virtual std::shared_ptr<PowerControlling> powerControl() = 0;
    virtual std::shared_ptr<KeepAwakeHolding> keepAwake() = 0;
    virtual std::shared_ptr<Unlocking> unlocker() = 0;
    // Workspaces, the shown desktop and the special keys, for the phone's shortcut buttons; nullptr: the
    // actions that need them are unavailable.
    virtual std::shared_ptr<DesktopActions> desktopActions() { return nullptr; }

    // Keyboard layouts and running apps ------------------------------------------------------------------
    // The keyboard layout and its changes (shared); nullptr: not reported.
    virtual std::shared_ptr<KeyboardLayoutSource> keyboardLayouts() { return nullptr; }
    // A new view of the running apps, one per user; nullptr: no app list.
    virtual std::shared_ptr<RunningAppsSource> createRunningApps() { return nullptr; }
};

}  // namespace kestrune
