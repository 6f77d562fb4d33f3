#pragma once

#include <cstdint>
#include <mutex>

namespace kestrune {

// The numbers of a session's cursor messages: every emitter of the session takes them from here, so they
// keep growing across video restarts. The first number is 1.
class CursorSequence {
public:
    int64_t next() {
        std::lock_guard guard(lock_);
        return ++value_;
    }

private:
    std::mutex lock_;
    int64_t value_ = 0;
};

}  // namespace kestrune
