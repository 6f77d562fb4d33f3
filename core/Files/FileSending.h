#pragma once

#include "core/Files/TransferCancelling.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace kestrune {

class SecureChannel;

// Sends files to the phone, one transfer after another.
class FileSending : public TransferCancelling {
public:
    // Queues the file for sending on the channel under the transfer id; returns at once.
    virtual void send(const std::filesystem::path& path, int64_t id, std::shared_ptr<SecureChannel> channel) = 0;
    // Stops every outgoing file transfer.
    virtual void stop() = 0;
};

}  // namespace kestrune
