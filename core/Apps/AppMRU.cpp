/*
 * Returns a changed copy of the order and leaves the old one as it was; activating a known id
 * moves it without a repeat.
 */
#include "core/Apps/AppMRU.h"

namespace kestrune {

AppMRU AppMRU::activated(const std::string& id) const {
    AppMRU next;
    next.order.reserve(order.size() + 1);
    next.order.push_back(id);
    for (const auto& other : order) {
        if (other != id) next.order.push_back(other);
    }
    return next;
}

AppMRU AppMRU::terminated(const std::string& id) const {
    AppMRU next{order};
    std::erase(next.order, id);
    return next;
}

}  // namespace kestrune
