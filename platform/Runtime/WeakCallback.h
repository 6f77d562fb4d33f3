#pragma once

#include <memory>
#include <utility>

namespace kestrune {

// Wraps a member call so that the callback holds its object weakly: once the object is gone,
// calling the callback does nothing.
template <typename T, typename F>
auto weakCallback(const std::shared_ptr<T>& object, F&& function) {
    return [weak = std::weak_ptr<T>(object), function = std::forward<F>(function)](auto&&... args) {
        if (auto strong = weak.lock()) function(*strong, std::forward<decltype(args)>(args)...);
    };
}

}  // namespace kestrune
