/*
 * Connects the access controller to the approval panel and the model. Requests, cancellations and
 * device changes go from the controller through post to the main thread, and the panel's answer
 * goes straight back to resolve. The callbacks hold the panel and model weakly, so the caller must
 * keep the returned panel alive. Without makePanel the result is null, and requests are logged but
 * not shown.
 */
#include "core/App/AccessWiring.h"

#include "core/Access/AccessController.h"

#include <string>

namespace kestrune {

std::shared_ptr<ApprovalPresenting> AccessWiring::wire(const std::shared_ptr<AccessController>& access,
                                                       const std::shared_ptr<SharingServer>& server,
                                                       const std::shared_ptr<AccessModel>& model,
                                                       const MakePanel& makePanel, PostToMain post, LogHook log) {
    // Held weakly so that the panel's callback does not keep the controller alive; an answer that
    // comes after it is gone is only logged.
    std::weak_ptr<AccessController> weakAccess = access;
    std::shared_ptr<ApprovalPresenting> panel;
    if (makePanel) {
        panel = makePanel([weakAccess, log](int64_t id, bool allow) {
            emitLog(log, "approval " + std::to_string(id) + ": " + (allow ? "allowed" : "denied"));
            if (auto controller = weakAccess.lock()) controller->resolve(id, allow);
        });
    }
    std::weak_ptr<ApprovalPresenting> weakPanel = panel;
    std::weak_ptr<AccessModel> weakModel = model;

    access->onApprovalRequest = [post, log, weakPanel](const ApprovalRequest& request) {
        // Logs whether there is a code, not the code itself.
        emitLog(log, "approval " + std::to_string(request.id) + " requested (code shown: " +
                         (request.code ? "true" : "false") + ")");
        post([weakPanel, request] {
            if (auto shown = weakPanel.lock()) shown->show(request);
        });
    };
    access->onApprovalCancelled = [post, weakPanel](int64_t id) {
        post([weakPanel, id] {
            auto shown = weakPanel.lock();
            // The panel may have moved on by the time this runs: a cancellation of request 7 must
            // not close it while it shows request 8.
            if (shown && shown->requestId() == id) shown->close();
        });
    };
    access->onDevicesChanged = [post, weakModel](const std::vector<PairedDevice>& devices) {
        post([weakModel, devices] {
            if (auto held = weakModel.lock()) held->setDevices(devices);
        });
    };
    // Comes after onDevicesChanged is set, so changes that follow attach's own reading of the list
    // also reach the model.
    model->attach(server);
    return panel;
}

}  // namespace kestrune
