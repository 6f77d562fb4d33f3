#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune {

// Makes text that came from the phone safe for one log line: keeps at most maxCharacters characters
// (UTF-8 code points), escapes backslashes, double quotes and control characters (\n, \t, \u00XX), and
// writes bytes that are not valid UTF-8 as \xNN. The result never contains a line break.
std::string logSafe(std::string_view text, std::size_t maxCharacters = 64);

// The first maxCharacters characters (UTF-8 code points) of text; a broken trailing sequence is dropped.
std::string_view prefixCharacters(std::string_view text, std::size_t maxCharacters);

}  // namespace kestrune
