#pragma once

#include "app/tray/AppModel.h"
#include "core/App/AccessWiring.h"
#include "core/App/ApprovalPresenting.h"
#include "core/App/SessionServerSharing.h"
#include "core/Onboarding/OnboardingPage.h"
#include "core/Server/SessionServer.h"
#include "platform/Apps/LoginItem.h"
#include "platform/Net/InterfaceAddresses.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Storage/SettingsStore.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::tray {

// The root of the tray application: owns the model and the session server, runs the launch sequence,
// and answers the menu's file picker, onboarding and a second launch. Lives on the GUI thread; the
// server's callbacks write their trace line on the server's queue and change the model in a later
// GUI-thread job, never waiting for one another.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    using Key = std::vector<uint8_t>;

    struct Parts {
        std::shared_ptr<SessionServer> server;  // created stopped
        std::shared_ptr<SettingsStore> settings;
        std::shared_ptr<InterfaceAddresses> addresses;
        std::shared_ptr<LoginItem> loginItem;
        LogHook trace;
        // Where "--print-pairing-link" writes the link: kestrune_link.txt in the user's temporary folder.
        std::filesystem::path linkFile;
        // What the model's permissions monitor and relay controller are made with (AppModel::Parts).
        std::function<std::shared_ptr<PermissionsMonitor>()> makeMonitor;
        std::function<std::shared_ptr<RelayLinkDriving>(uint16_t localPort)> makeRelayLink;

        // The approval panel, made with the decision it reports; empty: no panel, so a new phone's
        // request stays open until the access controller's timeout denies it.
        AccessWiring::MakePanel makeApprovalPanel;
        // The onboarding window opening on the given page; empty: the real "Set Up Varno" window.
        std::function<QWidget*(OnboardingPage start)> makeOnboardingWindow;
        std::function<void(LogHook trace)> runCaptureSelfTest;
        // The file picker's dialog: the chosen file, or none when the user cancels.
        std::function<std::optional<std::filesystem::path>()> chooseFile;
    };

    static constexpr const char* linkFileName = "kestrune_link.txt";
    static constexpr const char* linkPrefix = "KESTRUNE_PAIRING_LINK=";

    explicit AppDelegate(Parts parts, QObject* parent = nullptr);
    ~AppDelegate() override;

    AppModel& model() { return model_; }
    const std::shared_ptr<ApprovalPresenting>& approvalPanel() const { return approvalPanel_; }
    const std::shared_ptr<SessionServer>& server() const { return parts_.server; }
    const std::optional<std::string>& pendingSendFile() const { return pendingSendFile_; }
    QWidget* onboardingWindow() const { return onboardingWindow_; }

    // The launch sequence, once the event loop runs; `arguments` holds the program first.
    void didFinishLaunching(const std::vector<std::string>& arguments);
    // The user started the application again while it runs.
    void reopen();
    // A later launch's arguments: a file to send is sent to the connected phone, or queued for the next
    // one; anything else is a reopen.
    void handOver(const std::vector<std::string>& arguments);

    void showOnboarding();
    // The "Set Up Varno" window, hidden, on the given first page, following the model and the monitor.
    QWidget* makeOnboardingWindow(OnboardingPage start);
    void pickAndSendFile();
    // Joins the access controller to the approval panel and the model's access side; keeps the panel.
    void wireAccess();
    // Starts the server when the user's setting says so, else only makes sure the pairing secret exists
    // (and refreshes the link): the key, or none.
    std::optional<Key> startSharingAtLaunch();

    void mark(std::string_view line) const { emitLog(parts_.trace, line); }

private:
    void routeLogHooks();
    void installServerCallbacks();
    void registerLoginItem();
    void honourFlags(const std::vector<std::string>& arguments);
    void printPairingLink();
    // Starts sending on the server's queue; `noPhone` runs on the GUI thread when no phone took it.
    void sendFile(const std::filesystem::path& path, std::function<void()> noPhone);
    // Runs `job` on the GUI thread later, while this delegate exists.
    void onGuiThread(std::function<void(AppDelegate&)> job);
    static void onGuiThread(const std::weak_ptr<AppDelegate*>& weak, std::function<void(AppDelegate&)> job);

    Parts parts_;
    AppModel model_;
    std::shared_ptr<SessionServerSharing> sharing_;
    std::shared_ptr<ApprovalPresenting> approvalPanel_;
    std::optional<std::string> pendingSendFile_;
    QPointer<QWidget> onboardingWindow_;
    // Held weakly by every callback this delegate installs: gone with the delegate.
    std::shared_ptr<AppDelegate*> self_;
};

}  // namespace kestrune::tray
