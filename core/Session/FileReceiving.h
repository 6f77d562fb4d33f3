#pragma once

namespace kestrune {

// The session's receiver of incoming files.
class FileReceiving {
public:
    virtual ~FileReceiving() = default;
    // Drops every incoming transfer without replying.
    virtual void stop() = 0;
};

}  // namespace kestrune
