/*
 * Checks which relay URLs are accepted, how they are rewritten, and how stored settings turn into
 * a usable URL or a message for the user. The URL rules are tested directly on RelayProtocol
 * first. RelaySettings is then loaded from an in-memory store that the test fills step by step, so
 * the order of the writes and loads there matters.
 */
#include "core/Relay/RelayProtocol.h"
#include "core/Relay/RelaySettings.h"

#include "tests/fixtures/fakes/MemorySettingsStore.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(RelayUrlRules, NormalizationTable) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"wss://relay.example.com", "wss://relay.example.com"},
        {"wss://relay.example.com/", "wss://relay.example.com"},
        {"WSS://Relay.Example.com:8443/", "wss://Relay.Example.com:8443"},
        {"  wss://relay.example.com \n", "wss://relay.example.com"},
        {"\twss://relay.example.com\r\n", "wss://relay.example.com"},
        {"wss://10.1.2.3:443", "wss://10.1.2.3:443"},
        {"wss://[2001:db8::1]:9000", "wss://[2001:db8::1]:9000"},
        {"ws://localhost", "ws://localhost"},
        {"ws://LOCALHOST:8080", "ws://LOCALHOST:8080"},
        {"ws://127.0.0.1", "ws://127.0.0.1"},
        {"ws://127.0.0.1:9000/", "ws://127.0.0.1:9000"},
        {"ws://[::1]", "ws://[::1]"},
        {"ws://[::1]:9000", "ws://[::1]:9000"},
        {"ws://relay.example.com", std::nullopt},   // plain ws leaves this host
        {"ws://127.0.0.2", std::nullopt},
        {"ws://localhost.example.com", std::nullopt},
        {"wss://relay.example.com/v1", std::nullopt},
        {"wss://relay.example.com//", std::nullopt},
        {"wss://user@relay.example.com", std::nullopt},
        {"wss://user:pw@relay.example.com", std::nullopt},
        {"wss://relay.example.com?x=1", std::nullopt},
        {"wss://relay.example.com?", std::nullopt},
        {"wss://relay.example.com#", std::nullopt},
        {"wss://relay.example.com#top", std::nullopt},
        {"https://relay.example.com", std::nullopt},
        {"http://localhost", std::nullopt},
        {"relay.example.com", std::nullopt},
        {"wss://", std::nullopt},
        {"wss:///path", std::nullopt},
        {"wss://relay example.com", std::nullopt},
        {"wss://relay.example.com:99999", std::nullopt},
        {"wss://relay.example.com:12ab", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(RelayProtocol::normalizedBaseURL(c.text), c.expected) << "[" << c.text << "]";
}

TEST(RelayUrlRules, ListenerUrl) {
    // The base has the form normalizedBaseURL returns, with no trailing slash, and the path is
    // added after the port.
    EXPECT_EQ(RelayProtocol::listenerURL("wss://relay.example.com:8443", "0123456789abcdef0123456789abcdef"),
              "wss://relay.example.com:8443/v1/mac/0123456789abcdef0123456789abcdef");
}

TEST(RelaySettings, LoadActiveUrlAndValidation) {
    testing::MemorySettingsStore store;
    auto settings = RelaySettings::load(store);
    EXPECT_EQ(settings, (RelaySettings{false, ""}));
    EXPECT_EQ(settings.activeURL(), std::nullopt);
    // While the relay is disabled an empty URL is no error; the table below shows the same URL
    // with the relay enabled, where it does give a message.
    EXPECT_EQ(settings.validationMessage(), std::nullopt);

    store.setValue("relay.url", "wss://relay.example.com/");
    EXPECT_EQ(RelaySettings::load(store).activeURL(), std::nullopt);  // not enabled
    store.setValue("relay.enabled", true);
    settings = RelaySettings::load(store);
    EXPECT_EQ(settings.url, "wss://relay.example.com/");  // kept as stored
    // The stored text keeps its slash, and activeURL returns the normalized form, so the two
    // differ here.
    EXPECT_EQ(settings.activeURL(), "wss://relay.example.com");
    EXPECT_EQ(settings.validationMessage(), std::nullopt);

    const std::string hint = "Use a wss:// URL with no path, e.g. wss://relay.example.com";
    struct Case {
        std::string url;
        std::optional<std::string> message;
    };
    // Every row is checked with the relay enabled. A blank URL asks for input, while one that is
    // filled in but not acceptable gets the hint.
    const Case cases[] = {
        {"   ", "Enter your relay URL."},
        {"\t", "Enter your relay URL."},
        {"", "Enter your relay URL."},
        {"\n\n", hint},  // only spaces and tabs count as empty here
        {"ws://relay.example.com", hint},
        {"wss://relay.example.com/path", hint},
        {"ws://[::1]:9000", std::nullopt},
    };
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    for (const auto& c : cases) EXPECT_EQ((RelaySettings{true, c.url}.validationMessage()), c.message) << c.url;
}

}  // namespace
}  // namespace kestrune
