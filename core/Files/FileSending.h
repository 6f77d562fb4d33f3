#pragma once

namespace kestrune {

// Stops every outgoing file transfer.
class FileSending {
public:
    virtual ~FileSending() = default;
    virtual void stop() = 0;
};

}  // namespace kestrune
