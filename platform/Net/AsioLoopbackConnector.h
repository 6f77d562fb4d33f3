#pragma once

#include "platform/Net/StreamConnection.h"

namespace kestrune {

// Plain TCP connections to 127.0.0.1 over Boost.Asio, with TCP no-delay.
class AsioLoopbackConnector final : public LoopbackConnector {
public:
    std::shared_ptr<StreamConnection> connect(std::uint16_t port, SerialQueue& queue) override;
};

}  // namespace kestrune
