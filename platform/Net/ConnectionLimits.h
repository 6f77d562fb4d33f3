#pragma once

#include <cstddef>

namespace kestrune {

// Limits that keep one connection bounded whatever the peer does.
struct ConnectionLimits {
    // Queued media bytes beyond which a new media message is dropped.
    std::size_t mediaQueueBytes = 8u << 20;
    // Queued bytes of all kinds beyond which, once no media is left to drop, the peer counts as one
    // that stopped reading and the connection fails.
    std::size_t queueBytes = 16u << 20;
    // Bytes pending and none taken by the socket for this long: the peer stopped reading for good.
    double writeStallSeconds = 15.0;
    // After cancel(), queued control messages get this long to go out before the socket closes.
    double cancelLingerSeconds = 2.0;
};

}  // namespace kestrune
