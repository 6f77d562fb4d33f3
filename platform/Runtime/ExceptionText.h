#pragma once

#include <exception>
#include <string>

namespace kestrune {

// What a caught exception says, for a log line: its message, or "unknown error" for anything that is not
// a std::exception.
inline std::string exceptionText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace kestrune
