/*
 * Each hello ends either in immediate admission, when the device key is already in the paired
 * list, or in a single pending request that a decision, a timeout, a newer request or the
 * session's end settles. Public calls from other threads post to the queue, where the pending
 * request and the admitted sessions are touched without a lock. The paired list and the control
 * switch are guarded by a mutex, so changes are made under it, copied, and then saved and
 * announced after it is released. Sessions are held weakly, so the controller does not keep them
 * alive.
 */
#include "core/Access/AccessController.h"

#include "core/Access/DeviceKey.h"
#include "core/Access/VerificationCode.h"
#include "core/Session/LogText.h"
#include "core/Session/Session.h"

#include <algorithm>

namespace kestrune {

namespace {

msg::SessionState approvalState(const char* approval) {
    msg::SessionState state;
    state.approval = approval;
    return state;
}

// Stops a refused or revoked session a little later, so that its last sessionState can leave first.
constexpr double closeDelaySeconds = 0.3;

}  // namespace

std::shared_ptr<AccessController> AccessController::create(SerialQueue& queue, Options options) {
    return std::shared_ptr<AccessController>(new AccessController(queue, std::move(options)));
}

AccessController::AccessController(SerialQueue& queue, Options options)
    : queue_(queue),
      store_(std::move(options.store)),
      psk_(std::move(options.psk)),
      approvalTimeout_(options.approvalTimeout),
      now_(options.now ? std::move(options.now) : DateProvider(currentDate)),
      makeNonce_(options.makeNonce ? std::move(options.makeNonce) : NonceMaker(VerificationCode::makeNonce)),
      closer_(std::move(options.closer)),
      log_(std::move(options.log)) {
    if (!closer_) {
        // Captures the queue and not the controller, so a scheduled stop still works after the
        // controller is gone. The session is kept alive until it has been stopped.
        closer_ = [&queue](const std::shared_ptr<Session>& session) {
            queue.after(closeDelaySeconds, [session] { session->stop(); });
        };
    }
    if (store_) list_ = store_->load();
}

void AccessController::admit(const std::shared_ptr<Session>& session, PeerHello peer,
                             std::function<void()> onApproved) {
    // With nullptr this only clears out sessions that no longer exist, including a pending request
    // whose session is gone.
    sessionEnded(nullptr);
    auto key = DeviceKey::forDeviceId(peer.deviceId);
    bool known = false;
    // Without a usable device id there is no key, so such a phone is held on each hello and cannot
    // be remembered.
    if (key) {
        std::lock_guard lock(lock_);
        known = list_.contains(*key);
    }
    if (!known) {
        hold(session, peer, key, std::move(onApproved));
        return;
    }
    // A known phone: a request still open for this same session (an earlier hello) is settled by this
    // admission, so close its panel and stop holding the session's messages.
    if (pending_ && pending_->session.lock() == session) {
        dismissPending();
        session->awaitingApproval = false;
    }
    // The copy lets saving and the callback run without lock_. A callback that calls devices()
    // would otherwise deadlock, as std::mutex is not recursive.
    PairedDeviceList updated;
    {
        std::lock_guard lock(lock_);
        list_ = list_.touching(*key, peer.device, now_());
        updated = list_;
    }
    if (store_) store_->save(updated);
    if (onDevicesChanged) onDevicesChanged(updated.devices);
    addAdmitted(session, key);
    session->deviceKey = key;
    if (onApproved) onApproved();
}

void AccessController::hold(const std::shared_ptr<Session>& session, const PeerHello& peer,
                            const std::optional<std::string>& key, std::function<void()> onApproved) {
    // At most one request is open at a time, so a new one cancels the panel of the one before it.
    dismissPending();
    std::string macNonce = makeNonce_();
    // Set before anything is sent, and it also keeps setAllowControlNow from sending this session
    // the control state.
    session->awaitingApproval = true;
    msg::SessionState pendingState = approvalState("pending");
    // The phone needs this nonce to derive the same code that is computed below.
    pendingState.verifyNonce = macNonce;
    session->send(pendingState);

    int64_t id = ++requestIds_;
    std::optional<std::string> code;
    // A code needs the device id, the phone's nonce and the shared key. If one is absent the
    // request still goes ahead, only without a code.
    if (peer.deviceId && peer.verifyNonce && psk_) {
        if (auto psk = psk_()) code = VerificationCode::derive(*psk, *peer.deviceId, *peer.verifyNonce, macNonce);
    }
    ApprovalRequest request{id, peer.device, code, key.has_value()};
    pending_ = Pending{request, session, key, peer.device, std::move(onApproved)};

    emitLog(log_, "access: holding \"" + logSafe(peer.device) + "\" for approval (request " + std::to_string(id) + ")");
    if (onApprovalRequest) onApprovalRequest(request);

    std::weak_ptr<AccessController> weak = weak_from_this();
    // The timer is not cancelled when a request is settled; the id check makes it harmless. If
    // request 2 replaces request 1 after 50 s, the timer of request 1 finds id 2 and returns.
    queue_.after(approvalTimeout_, [weak, id] {
        auto self = weak.lock();
        if (!self || !self->pending_ || self->pending_->request.id != id) return;
        emitLog(self->log_, "access: request " + std::to_string(id) + " timed out");
        self->decide(id, false);
        // decide() does not report a cancellation itself, so the timeout has to, or the panel
        // would stay open.
        if (self->onApprovalCancelled) self->onApprovalCancelled(id);
    });
}

void AccessController::dismissPending() {
    if (!pending_) return;
    int64_t id = pending_->request.id;
    // Cleared before the callback runs, so the callback finds no open request; the id is copied
    // first for that reason.
    pending_.reset();
    if (onApprovalCancelled) onApprovalCancelled(id);
}

void AccessController::decide(int64_t requestId, bool allow) {
    // A late or repeated decision carries an id that is no longer pending and is ignored.
    if (!pending_ || pending_->request.id != requestId) return;
    Pending pending = std::move(*pending_);
    pending_.reset();
    auto session = pending.session.lock();
    // If the session has ended in the meantime, even an approval has no effect and the phone is
    // not added to the paired list.
    if (!session || session->isStopped) return;

    std::string id = std::to_string(requestId);
    if (!allow) {
        emitLog(log_, "access: request " + id + " denied");
        // Sent before closing, because the default closer leaves a short delay for this message to
        // go out.
        session->send(approvalState("denied"));
        closer_(session);
        return;
    }
    // Without a key the approval holds for this session only, and nothing is stored.
    if (pending.key) {
        PairedDeviceList updated;
        {
            std::lock_guard lock(lock_);
            list_ = list_.approving(*pending.key, pending.name, now_());
            updated = list_;
        }
        if (store_) store_->save(updated);
        if (onDevicesChanged) onDevicesChanged(updated.devices);
    }
    emitLog(log_, "access: request " + id + " allowed (remembered: " + (pending.key ? "true" : "false") + ")");
    session->deviceKey = pending.key;
    // The hold is lifted and the session registered before "approved" is sent, and onApproved runs
    // last, when the session is fully admitted.
    session->awaitingApproval = false;
    addAdmitted(session, pending.key);
    session->send(approvalState("approved"));
    if (pending.onApproved) pending.onApproved();
}

void AccessController::resolve(int64_t requestId, bool allow) {
    std::weak_ptr<AccessController> weak = weak_from_this();
    // The weak pointer lets the controller be destroyed while the task is still queued; the task
    // then does nothing.
    queue_.post([weak, requestId, allow] {
        if (auto self = weak.lock()) self->decide(requestId, allow);
    });
}

void AccessController::revoke(const std::string& key) {
    std::weak_ptr<AccessController> weak = weak_from_this();
    queue_.post([weak, key] {
        if (auto self = weak.lock()) self->revokeNow(key);
    });
}

// The list is saved and announced even when the key was not in it. Connected sessions are then
// sorted into those to drop and those to keep, and entries whose session is gone disappear along
// the way.
void AccessController::revokeNow(const std::string& key) {
    PairedDeviceList updated;
    {
        std::lock_guard lock(lock_);
        list_ = list_.revoking(key);
        updated = list_;
    }
    if (store_) store_->save(updated);
    if (onDevicesChanged) onDevicesChanged(updated.devices);

    std::vector<std::shared_ptr<Session>> toDrop;
    std::vector<Admitted> kept;
    for (auto& entry : admitted_) {
        auto session = entry.session.lock();
        if (!session) continue;
        if (entry.key && *entry.key == key)
            toDrop.push_back(std::move(session));
        else
            kept.push_back(std::move(entry));
    }
    // Replaced before any session is told or closed, so a closer that leads back into
    // sessionEnded() does not disturb a loop over admitted_.
    admitted_ = std::move(kept);
    for (const auto& session : toDrop) {
        emitLog(log_, "access: revoked device connected; dropping it");
        session->send(approvalState("revoked"));
        closer_(session);
    }
}

void AccessController::setAllowControl(bool allowed) {
    std::weak_ptr<AccessController> weak = weak_from_this();
    queue_.post([weak, allowed] {
        if (auto self = weak.lock()) self->setAllowControlNow(allowed);
    });
}

void AccessController::setAllowControlNow(bool allowed) {
    {
        std::lock_guard lock(lock_);
        // Setting the current value again sends nothing and does not call onControlDisabled.
        if (controlAllowed_ == allowed) return;
        controlAllowed_ = allowed;
    }
    msg::SessionState state;
    // allowControl() takes lock_ itself, so this must stay outside the block above.
    state.control = allowControl();
    for (const auto& entry : admitted_) {
        auto session = entry.session.lock();
        // An admitted session can be on hold again after a second hello without a known key, and
        // is then skipped.
        if (session && !session->awaitingApproval) session->send(state);
    }
    if (!allowed && onControlDisabled) onControlDisabled();
}

std::vector<PairedDevice> AccessController::devices() const {
    std::lock_guard lock(lock_);
    return list_.devices;
}

bool AccessController::allowControl() const {
    std::lock_guard lock(lock_);
    return controlAllowed_;
}

// Removes expired entries in every case and, when a session is given, that session's entry too. A
// pending request is dismissed by the same test.
void AccessController::sessionEnded(const std::shared_ptr<Session>& session) {
    std::erase_if(admitted_, [&](const Admitted& entry) {
        auto held = entry.session.lock();
        return !held || (session && held == session);
    });
    if (pending_) {
        auto held = pending_->session.lock();
        if (!held || (session && held == session)) dismissPending();
    }
}

void AccessController::addAdmitted(const std::shared_ptr<Session>& session, const std::optional<std::string>& key) {
    // One entry per session: a second hello on an admitted session replaces its entry, so that
    // broadcasts reach it once.
    for (auto& entry : admitted_) {
        // An expired entry locks to null and so cannot match a live session.
        if (entry.session.lock() == session) {
            entry.key = key;
            return;
        }
    }
    admitted_.push_back(Admitted{session, key});
}

}  // namespace kestrune
