#pragma once

namespace kestrune {

// Locks, sleeps and wakes the computer.
class PowerControlling {
public:
    virtual ~PowerControlling() = default;
    virtual void lock() = 0;
    virtual void sleep() = 0;
    virtual void wakeDisplay() = 0;
};

// Keeps the computer awake while a phone is active. Taking it again while held replaces the older hold.
class KeepAwakeHolding {
public:
    virtual ~KeepAwakeHolding() = default;
    virtual void holdAwake() = 0;
    virtual void releaseAwake() = 0;
};

}  // namespace kestrune
