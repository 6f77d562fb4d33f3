#pragma once

#include "core/App/AccessModel.h"
#include "core/App/ApprovalPresenting.h"
#include "core/App/PostToMain.h"
#include "core/App/SharingServer.h"
#include "platform/Runtime/LogHook.h"

#include <memory>

namespace kestrune {

class AccessController;

// Joins the access controller to the user interface: approval requests go to the approval panel and
// decisions come back, withdrawn requests close the panel, and the approved phones reach the model.
struct AccessWiring {
    // Makes the approval panel with the decision callback it must call.
    using MakePanel = std::function<std::shared_ptr<ApprovalPresenting>(ApprovalDecision)>;

    // Sets the controller's approval and device callbacks (which hop to the main thread through post
    // and hold the panel and the model weakly) and attaches the model to the server. Returns the
    // panel, which the caller keeps; without one (makePanel empty or giving none) a request stays
    // open until the controller's timeout denies it. Call on the main thread before the server starts.
    static std::shared_ptr<ApprovalPresenting> wire(const std::shared_ptr<AccessController>& access,
                                                    const std::shared_ptr<SharingServer>& server,
                                                    const std::shared_ptr<AccessModel>& model,
                                                    const MakePanel& makePanel, PostToMain post, LogHook log);
};

}  // namespace kestrune
