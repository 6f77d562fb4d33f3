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

}  // namespace kestrune
