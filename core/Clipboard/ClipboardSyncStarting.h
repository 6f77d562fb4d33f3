#pragma once

#include <memory>

namespace kestrune {

class Session;

// Starts clipboard sync for a newly admitted session.
class ClipboardSyncStarting {
public:
    virtual ~ClipboardSyncStarting() = default;
    virtual void beginSync(const std::shared_ptr<Session>& session) = 0;
};

}  // namespace kestrune
