#pragma once

#include "core/Protocol/ChunkText.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestrune {

// The session's receiver of incoming files. Every operation but has() returns at once.
class FileReceiving {
public:
    virtual ~FileReceiving() = default;
    virtual void begin(int64_t id, const std::string& name, int64_t size, const std::optional<std::string>& mime,
                       const std::optional<std::string>& destination) = 0;
    // The Base64 text is taken by value: it moves on to the receiver's queue without another copy (a text
    // read in place keeps the frame body it lies in until it is written).
    virtual void chunk(int64_t id, int64_t seq, ChunkText b64) = 0;
    // The phone cancelled the transfer: dropped without a reply.
    virtual void remoteCancel(int64_t id, const std::optional<std::string>& reason) = 0;
    // Whether the chunks handed over and not yet written exceed the receiver's bound. When they do and no
    // earlier call is still waiting, `drained` is kept and called once, from the receiver's queue, as soon
    // as they no longer do, and true is returned; otherwise `drained` is dropped and false returned.
    virtual bool holdWhileBacklogged(std::function<void()> drained) = 0;
    // Whether the id is an active incoming transfer; waits for the receiver.
    virtual bool has(int64_t id) = 0;
    // Drops every incoming transfer without replying.
    virtual void stop() = 0;
};

}  // namespace kestrune
