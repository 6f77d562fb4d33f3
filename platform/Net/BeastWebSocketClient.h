#pragma once

#include "platform/Net/WebSocketClient.h"

namespace kestrune {

// WebSockets over Boost.Beast: wss with the system's trusted CAs (plus WebSocketOptions::extraCaFile),
// SNI and a host-name (or IP address) check, TLS 1.2 or later; plain ws only to a loopback host.
class BeastWebSocketClient final : public WebSocketClient {
public:
    std::shared_ptr<WebSocketTask> makeTask(const WebSocketEndpoint& endpoint, const WebSocketOptions& options,
                                            SerialQueue& queue) override;
};

// True for "localhost" (any case), 127.0.0.0/8 and ::1.
bool isLoopbackHostName(std::string_view host);

}  // namespace kestrune
