#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrune::FileNameRules {

// The longest name (in UTF-8 bytes) a cut name keeps, so that the " 999" or "-<time>.bin" that
// uniquified() may add still fits the file system's 255-byte limit.
inline constexpr std::size_t maxCutBytes = 240;

// A file name for a name the phone sent: its last path component; "/" and ":" become "_", NUL
// characters are removed, spaces and tabs at both ends are trimmed; other control characters become
// "_" and a leading "." is replaced by "_", so that no hidden file and no name that breaks a terminal
// is made. Empty, "." and ".." give the fallback. A name of 256 bytes or more is cut to its first 200
// characters (grapheme clusters), and to whole characters within maxCutBytes.
std::string sanitized(std::string_view name, const std::string& fallback);

// Its first 200 characters (grapheme clusters), whole characters within maxCutBytes: how a long name is cut.
std::string cut(const std::string& name);

// The name itself when exists() says it is free; otherwise "base 2.ext" ... "base 999.ext", the first
// free one; when all are taken, "base-<unixSeconds>.ext" (".bin" without an extension) unchecked.
std::string uniquified(const std::string& name, const std::function<bool(const std::string&)>& exists,
                       int64_t unixSeconds);

}  // namespace kestrune::FileNameRules
