#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

// A URI split into its generic components (RFC 3986), not resolved against any base. Text with a
// character outside the URI grammar (a space, a stray "%", a non-numeric port...) does not split.
// A component that is present but empty (a bare "?" or "#") is present.
struct UrlComponents {
    std::optional<std::string> scheme;  // as written
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;  // as written; an IP literal keeps its brackets
    std::optional<std::string> port;  // the digits as written
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    static std::optional<UrlComponents> parse(std::string_view text);

    // The query split at "&" into name and optional value, percent-decoded ("+" stays "+").
    std::vector<std::pair<std::string, std::optional<std::string>>> queryItems() const;

    // Reassembles the text from the components.
    std::string text() const;
};

// Decodes %XX escapes; nothing for a malformed escape.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace kestrune
