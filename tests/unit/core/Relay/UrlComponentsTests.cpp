/*
 * Checks how a URL is split into its parts and how its query is broken into items. The tests care
 * about the difference between a part that is absent and one that is present but empty.
 */
#include "core/Relay/UrlComponents.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(UrlComponents, SplitTable) {
    struct Case {
        std::string text;
        // Rows with false here leave the remaining fields at their defaults, which are then not
        // compared.
        bool parses;
        std::optional<std::string> scheme, host, port, query, fragment;
        std::string path;
    };
    // With "//" the word after the scheme is the host; without it, as in varno:pair, it is the
    // path and there is no host. An empty port counts as absent, but an empty fragment is kept as
    // "".
    const Case cases[] = {
        {"wss://h.example:8443/", true, "wss", "h.example", "8443", std::nullopt, std::nullopt, "/"},
        {"varno://pair?payload=abc", true, "varno", "pair", std::nullopt, "payload=abc", std::nullopt, ""},
        {"varno:pair?payload=abc", true, "varno", std::nullopt, std::nullopt, "payload=abc", std::nullopt, "pair"},
        {"ws://[::1]:9/x#", true, "ws", "[::1]", "9", std::nullopt, "", "/x"},
        {"wss://u:p@h/", true, "wss", "h", std::nullopt, std::nullopt, std::nullopt, "/"},
        {"wss://h:/", true, "wss", "h", std::nullopt, std::nullopt, std::nullopt, "/"},
        {"//h/p", true, std::nullopt, "h", std::nullopt, std::nullopt, std::nullopt, "/p"},
        {"wss://h:8x/", false},
        {"wss://[::1/", false},
        {"wss://[zz]/", false},
        {"wss://h h/", false},
        {"wss://h/%zz", false},
        {"1ws://h/", false},
        {"wss://h/\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        auto url = UrlComponents::parse(c.text);
        // A mismatch ends the test here, because the lines below read through url.
        ASSERT_EQ(url.has_value(), c.parses) << c.text;
        if (!url) continue;
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->query, c.query) << c.text;
        EXPECT_EQ(url->fragment, c.fragment) << c.text;
        EXPECT_EQ(url->path, c.path) << c.text;
    }
    auto user = UrlComponents::parse("wss://u:p@h/").value();
    EXPECT_EQ(user.user, "u");
    EXPECT_EQ(user.password, "p");
}

TEST(UrlComponents, QueryItemsInOrderPercentDecoded) {
    // Repeated names stay separate items in their original order, and %2B decodes to '+'. An item
    // without '=' has no value, while "e=" has an empty one.
    auto url = UrlComponents::parse("x://pair?payload=a%2Bb&flag&payload=second&e=").value();
    auto items = url.queryItems();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0], (std::pair<std::string, std::optional<std::string>>{"payload", "a+b"}));
    EXPECT_EQ(items[1], (std::pair<std::string, std::optional<std::string>>{"flag", std::nullopt}));
    EXPECT_EQ(items[2].second, "second");
    EXPECT_EQ(items[3].second, "");
}

}  // namespace
}  // namespace kestrune
