#pragma once

namespace kestrune {

// Locks, sleeps and wakes the computer, and tells whether its screen is locked.
class PowerControlling {
public:
    virtual ~PowerControlling() = default;
    virtual void lock() = 0;
    virtual void sleep() = 0;
    virtual void wakeDisplay() = 0;
    // False when the lock state cannot be had.
    virtual bool isLocked() = 0;
};

}  // namespace kestrune
