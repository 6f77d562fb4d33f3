#pragma once

namespace kestrune {

// Keeps the computer awake while a phone is active. Taking it again while held replaces the older hold.
class KeepAwakeHolding {
public:
    virtual ~KeepAwakeHolding() = default;
    virtual void holdAwake() = 0;
    virtual void releaseAwake() = 0;
};

}  // namespace kestrune
