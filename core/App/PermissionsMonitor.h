#pragma once

#include "core/Onboarding/OnboardingInputs.h"
#include "core/Onboarding/OnboardingProgressStore.h"
#include "core/Onboarding/OnboardingStep.h"
#include "core/Onboarding/RelaunchPlan.h"
#include "platform/Permissions/PermissionProbing.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Runtime/MainThread.h"
#include "platform/Runtime/SerialQueue.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kestrune {

// Keeps the application's view of its permissions current: polls the probes on the main thread, every
// second while onboarding is on screen and every ten seconds otherwise, and reports the inputs of the
// onboarding model only when one of them changed. Runs each setup step's request (open the matching
// settings, check again), the slow system-sound request on a queue of its own, and the relaunch of the
// application. Everything but the sound request lives on the main thread, and so do its callbacks.
class PermissionsMonitor : public std::enable_shared_from_this<PermissionsMonitor> {
public:
    static constexpr double fastInterval = 1.0;
    static constexpr double slowInterval = 10.0;

    // Starts the relaunch plan's program; an error text when it could not be started.
    using Launch = std::function<std::optional<std::string>(const RelaunchPlan&)>;

    // launch: empty for the real one (a detached process). terminate: ends the application once the
    // relaunch has been started.
    static std::shared_ptr<PermissionsMonitor> create(std::shared_ptr<PermissionProbing> probe,
                                                      std::shared_ptr<SettingsStore> defaults, MainThread mainThread,
                                                      std::function<void()> terminate, LogHook log = {},
                                                      Launch launch = {});
    ~PermissionsMonitor();

    PermissionsMonitor(const PermissionsMonitor&) = delete;
    PermissionsMonitor& operator=(const PermissionsMonitor&) = delete;

    // The callbacks, set on the main thread before start. Each gets the new value.
    std::function<void(const OnboardingInputs&)> onInputsChange;
    std::function<void(bool)> onMacSoundRequestingChange;

    const OnboardingInputs& inputs() const { return inputs_; }
    bool macSoundRequesting() const { return macSoundRequesting_; }
    OnboardingProgressStore& progress() { return progress_; }
    // Why a permission step is not granted, as its probe said last (empty when granted or unknown).
    std::string reason(OnboardingStep step) const;
    // The poll interval in seconds; nothing before the first start.
    std::optional<double> pollInterval() const { return interval_; }

    // Polls every second when fast, else every ten seconds. Only a change of interval replaces the
    // timer, and each replacement checks at once.
    void start(bool fast);
    // Checks the probes and the paired flag (marking the phone paired first when a session is connected)
    // and reports the inputs if they changed.
    void refresh(std::optional<bool> sessionConnected = std::nullopt);
    // Runs the step's request: opens its settings where it has any, asks for the system sound, then checks.
    void request(OnboardingStep step);
    // Asks for the system-sound permission in the background, one request at a time.
    void requestMacSound();
    // Starts a process that runs this program again once this process has gone, then terminates.
    void relaunch();

private:
    PermissionsMonitor(std::shared_ptr<PermissionProbing> probe, std::shared_ptr<SettingsStore> defaults,
                       MainThread mainThread, std::function<void()> terminate, LogHook log, Launch launch);

    void open(SettingsPane pane);
    void note(OnboardingStep step, const PermissionReading& reading);
    void setMacSoundRequesting(bool requesting);

    std::shared_ptr<PermissionProbing> probe_;
    OnboardingProgressStore progress_;
    MainThread mainThread_;
    std::function<void()> terminate_;
    LogHook log_;
    Launch launch_;

    OnboardingInputs inputs_;
    std::map<OnboardingStep, std::string> reasons_;
    bool macSoundRequesting_ = false;
    std::optional<double> interval_;
    std::shared_ptr<Cancellable> timer_;
    // The system-sound request blocks: it runs here, never on the main thread.
    std::unique_ptr<SerialQueue> requestQueue_;
};

}  // namespace kestrune
