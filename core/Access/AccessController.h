#pragma once

#include "core/Access/ApprovalRequest.h"
#include "core/Access/PairedDeviceStore.h"
#include "core/Access/SessionAdmitting.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Runtime/SerialQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

class Session;

// Decides whether a phone that said hello may use this computer. A phone whose device key is in the
// paired list is admitted at once; any other is held pending the user's decision (with a verification
// code both sides derive) until it is allowed, denied or times out. Also keeps the paired list, revokes
// devices, and holds the allow-control switch.
//
// Everything runs on the given queue except devices() and allowControl(), which any thread may read,
// and resolve/revoke/setAllowControl, which hop to the queue. Callbacks run on the queue.
class AccessController final : public SessionAdmitting, public std::enable_shared_from_this<AccessController> {
public:
    using PskProvider = std::function<std::optional<std::vector<uint8_t>>()>;
    using DateProvider = std::function<DeviceDate()>;
    using NonceMaker = std::function<std::string()>;
    using Closer = std::function<void(const std::shared_ptr<Session>&)>;

    struct Options {
        std::shared_ptr<PairedDeviceStoring> store;
        PskProvider psk;
        double approvalTimeout = 120;
        DateProvider now;      // default: the system clock
        NonceMaker makeNonce;  // default: VerificationCode::makeNonce
        Closer closer;         // default: Session::stop() 300 ms later on the queue
        LogHook log;
    };

    // The queue must outlive the controller.
    static std::shared_ptr<AccessController> create(SerialQueue& queue, Options options);

    // SessionAdmitting; called on the queue after welcome was sent.
    void admit(const std::shared_ptr<Session>& session, PeerHello peer, std::function<void()> onApproved) override;

    // The user's decision on a request; any thread.
    void resolve(int64_t requestId, bool allow);
    // Forgets a paired device and drops it if it is connected; any thread.
    void revoke(const std::string& key);
    // Switches remote control on or off; any thread.
    void setAllowControl(bool allowed);

    // Any thread.
    std::vector<PairedDevice> devices() const;
    bool allowControl() const;

    // On the queue: a session ended or closed (or nullptr: just forget what is gone).
    void sessionEnded(const std::shared_ptr<Session>& session);

    // Set before use; called on the queue.
    std::function<void(const ApprovalRequest&)> onApprovalRequest;
    std::function<void(int64_t)> onApprovalCancelled;
    std::function<void(const std::vector<PairedDevice>&)> onDevicesChanged;
    std::function<void()> onControlDisabled;

private:
    struct Pending {
        ApprovalRequest request;
        std::weak_ptr<Session> session;
        std::optional<std::string> key;
        std::string name;
        std::function<void()> onApproved;
    };
    struct Admitted {
        std::weak_ptr<Session> session;
        std::optional<std::string> key;
    };

    AccessController(SerialQueue& queue, Options options);

    void hold(const std::shared_ptr<Session>& session, const PeerHello& peer, const std::optional<std::string>& key,
              std::function<void()> onApproved);
    void dismissPending();
    void decide(int64_t requestId, bool allow);
    void revokeNow(const std::string& key);
    void setAllowControlNow(bool allowed);
    void addAdmitted(const std::shared_ptr<Session>& session, const std::optional<std::string>& key);

    SerialQueue& queue_;
    std::shared_ptr<PairedDeviceStoring> store_;
    PskProvider psk_;
    double approvalTimeout_;
    DateProvider now_;
    NonceMaker makeNonce_;
    Closer closer_;
    LogHook log_;

    mutable std::mutex lock_;  // guards list_ and controlAllowed_; never held while calling out
    PairedDeviceList list_;
    bool controlAllowed_ = true;

    // Queue only.
    std::optional<Pending> pending_;
    std::vector<Admitted> admitted_;
    int64_t requestIds_ = 0;
};

}  // namespace kestrune
