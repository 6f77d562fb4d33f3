/*
 * Gathers the probes' answers and the paired flag into one OnboardingInputs value and hands it on
 * when it differs from the last one. The timer made by start, the setup requests and outside
 * callers all go through refresh, which compares against inputs_. The sound request posts its
 * completion back to the main thread before the flag changes. start and requestMacSound take
 * references to the object itself, so a shared_ptr must own it, as create arranges.
 */
#include "core/App/PermissionsMonitor.h"

#include "platform/Runtime/ProcessLaunch.h"

namespace kestrune {
namespace {

const char* stepName(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::screenRecording: return "screen";
    case OnboardingStep::accessibility: return "input";
    case OnboardingStep::macSound: return "sound";
    case OnboardingStep::localNetwork: return "local network";
    case OnboardingStep::pairPhone: return "pairing";
    }
    return "";
}

std::optional<std::string> launchDetached(const RelaunchPlan& plan) {
    try {
        ProcessLaunch::spawnDetached(plan.executable, plan.arguments);
        return std::nullopt;
    } catch (const std::exception& error) {
        return error.what();
    }
}

}  // namespace

std::shared_ptr<PermissionsMonitor> PermissionsMonitor::create(std::shared_ptr<PermissionProbing> probe,
                                                               std::shared_ptr<SettingsStore> defaults,
                                                               MainThread mainThread, std::function<void()> terminate,
                                                               LogHook log, Launch launch) {
    return std::shared_ptr<PermissionsMonitor>(new PermissionsMonitor(std::move(probe), std::move(defaults),
                                                                      std::move(mainThread), std::move(terminate),
                                                                      std::move(log), std::move(launch)));
}

// An empty launch is replaced by launchDetached here, so relaunch can call launch_ without testing
// it.
PermissionsMonitor::PermissionsMonitor(std::shared_ptr<PermissionProbing> probe, std::shared_ptr<SettingsStore> defaults,
                                       MainThread mainThread, std::function<void()> terminate, LogHook log,
                                       Launch launch)
    : probe_(std::move(probe)),
      progress_(std::move(defaults)),
      mainThread_(std::move(mainThread)),
      terminate_(std::move(terminate)),
      log_(std::move(log)),
      launch_(launch ? std::move(launch) : Launch(launchDetached)),
      requestQueue_(std::make_unique<SerialQueue>("com.kestrune.permissions.request")) {}

// A queued sound request holds a shared reference, so destruction cannot begin while one is
// waiting or running.
PermissionsMonitor::~PermissionsMonitor() {
    if (timer_) timer_->cancel();
    SerialQueue::release(requestQueue_);
}

std::string PermissionsMonitor::reason(OnboardingStep step) const {
    auto found = reasons_.find(step);
    return found == reasons_.end() ? std::string() : found->second;
}

void PermissionsMonitor::start(bool fast) {
    const double interval = fast ? fastInterval : slowInterval;
    // A repeated start(true) ends here without a check; start(false) after it goes on to swap the
    // 1.0 timer for a 10.0 one.
    if (timer_ && interval_ == interval) return;
    if (timer_) timer_->cancel();
    refresh();
    interval_ = interval;
    // The timer belongs to the monitor, so it gets a weak reference; a shared one could keep its
    // own owner alive.
    timer_ = mainThread_.every(interval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->refresh();
    });
}

void PermissionsMonitor::refresh(std::optional<bool> sessionConnected) {
    // Marked before everPaired is read below, so a session reported by this call can count at
    // once. False and no value both leave the flag alone.
    if (sessionConnected.value_or(false)) progress_.markPaired();

    const auto screen = probe_->screenRecording();
    const auto accessibility = probe_->accessibility();
    const auto sound = probe_->macSound();
    const bool paired = progress_.everPaired();
    // Reasons are not part of OnboardingInputs, so they are noted before the comparison: a new
    // reason with an unchanged status is still stored and logged.
    note(OnboardingStep::screenRecording, screen);
    note(OnboardingStep::accessibility, accessibility);
    note(OnboardingStep::macSound, sound);

    const OnboardingInputs next{screen.status, accessibility.status, sound.status, paired};
    if (next == inputs_) return;
    // Stored before the callback, so a callback that reads inputs() sees the new value.
    inputs_ = next;
    if (onInputsChange) onInputsChange(inputs_);
}

void PermissionsMonitor::note(OnboardingStep step, const PermissionReading& reading) {
    std::string reason = reading.status == PermissionStatus::needed ? reading.reason : std::string();
    // A first lookup creates an empty entry, so a first granted reading logs nothing. Readings of
    // needed "x", needed "x", granted, needed "x" log twice: on the first and on the last.
    auto& known = reasons_[step];
    if (reason == known) return;
    known = std::move(reason);
    if (!known.empty()) emitLog(log_, std::string("permissions: ") + stepName(step) + " needed: " + known);
}

void PermissionsMonitor::request(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::screenRecording: open(SettingsPane::screen); break;
    case OnboardingStep::accessibility: open(SettingsPane::accessibility); break;
    case OnboardingStep::macSound: requestMacSound(); break;
    case OnboardingStep::localNetwork: open(SettingsPane::localNetwork); break;
    case OnboardingStep::pairPhone: break;
    }
    refresh();
}

void PermissionsMonitor::open(SettingsPane pane) { probe_->openSettings(pane); }

void PermissionsMonitor::requestMacSound() {
    if (macSoundRequesting_) return;
    setMacSoundRequesting(true);
    // The shared reference keeps the monitor and its queue alive until the request has returned
    // and the flag is cleared.
    requestQueue_->post([self = shared_from_this()] {
        self->probe_->requestMacSound();
        self->mainThread_.post([self] {
            self->setMacSoundRequesting(false);
            self->refresh();
        });
    });
}

void PermissionsMonitor::setMacSoundRequesting(bool requesting) {
    macSoundRequesting_ = requesting;
    if (onMacSoundRequestingChange) onMacSoundRequestingChange(requesting);
}

// Terminates only when the launch gave no error; a failure, returned or thrown, is logged and
// leaves the application running.
void PermissionsMonitor::relaunch() {
    std::optional<std::string> error;
    try {
        error = launch_(RelaunchPlan(ProcessLaunch::currentProcessId(), ProcessLaunch::currentExecutablePath()));
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    if (error) {
        emitLog(log_, "relaunch failed: " + *error);
        return;
    }
    if (terminate_) terminate_();
}

}  // namespace kestrune
