#pragma once

#include <cstdint>

namespace kestrune {

// Cancels an outgoing file transfer.
class TransferCancelling {
public:
    virtual ~TransferCancelling() = default;
    virtual void cancel(int64_t id) = 0;
};

}  // namespace kestrune
