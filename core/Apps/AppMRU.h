#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrune {

// The apps in the order they were last brought to the front, most recent first, without duplicates.
struct AppMRU {
    std::vector<std::string> order;

    // The id first, then the old order without it.
    AppMRU activated(const std::string& id) const;
    // The old order without the id.
    AppMRU terminated(const std::string& id) const;

    // The items sorted by the rank of their id in the order; unknown ids come last, in their given order.
    template <class Item, class IdOf>
    std::vector<Item> ordered(std::vector<Item> items, IdOf idOf) const {
        std::unordered_map<std::string, std::size_t> rank;
        rank.reserve(order.size());
        for (std::size_t i = 0; i < order.size(); ++i) rank.emplace(order[i], i);
        auto rankOf = [&](const Item& item) {
            auto found = rank.find(idOf(item));
            return found == rank.end() ? std::numeric_limits<std::size_t>::max() : found->second;
        };
        std::stable_sort(items.begin(), items.end(),
                         [&](const Item& a, const Item& b) { return rankOf(a) < rankOf(b); });
        return items;
    }

    bool operator==(const AppMRU&) const = default;
};

}  // namespace kestrune
