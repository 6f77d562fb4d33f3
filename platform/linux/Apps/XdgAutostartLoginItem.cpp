/*
 * Switches starting at login on and off by writing or removing one desktop entry file. That file
 * is the only state: isEnabled reads it back from disk at each call. enable builds the text
 * through entryText and execValue, while isEnabled undoes the quoting with execProgram and
 * compares the result with its own path, so a change to one direction needs the matching change in
 * the other. A FileError becomes a LoginItemError when writing or removing, but a plain false when
 * reading.
 */
#include "platform/linux/Apps/XdgAutostartLoginItem.h"

#include "platform/Storage/PrivateFiles.h"
#include "platform/Storage/XdgDirs.h"

#include <span>
#include <sstream>
#include <system_error>

namespace kestrune {

namespace {

constexpr size_t maxEntryBytes = 64 * 1024;

std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    // The carriage return is stripped at the end so that text with CRLF line ends gives the same
    // values.
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// The string escapes of a value: \s \n \t \r \\.
std::string unescapeValue(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        // Handles the doubled backslash, and also unknown escapes, which lose their backslash.
        default: out += next; break;
        }
    }
    return out;
}

// The keys of the [Desktop Entry] group.
std::optional<std::pair<std::string, std::string>> keyValue(const std::string& line) {
    // Splits at the first '=', so the value may itself contain more of them.
    const auto equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    return std::make_pair(trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
}

}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(Options options) : options_(std::move(options)) {}

std::filesystem::path XdgAutostartLoginItem::directory() const {
    return options_.autostartDir.empty() ? xdg::configHome() / "autostart" : options_.autostartDir;
}

std::string XdgAutostartLoginItem::execValue(const std::filesystem::path& executable) {
    // The argument in double quotes, with ", `, $ and \ escaped by a backslash; % doubled as it would
    // otherwise start a field code; then the value's own escaping doubles every backslash.
    std::string quoted = "\"";
    // For /opt/a$b this pass gives "/opt/a\$b", quotes included, and the pass below doubles the
    // backslash to "/opt/a\\$b". A backslash in the path ends up as four, and /opt/50% becomes
    // "/opt/50%%".
    for (const char c : executable.string()) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw LoginItemError("The program's path holds a control character a desktop entry cannot carry.");
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

std::optional<std::string> XdgAutostartLoginItem::execProgram(const std::string& value) {
    // The layers of execValue come off in reverse order: value escapes, then quotes, then doubled
    // percent signs. The value "/opt/a\\$b" --x first becomes "/opt/a\$b" --x and then /opt/a$b;
    // whatever follows the first argument is ignored.
    const std::string text = unescapeValue(value);
    std::string program;
    size_t i = 0;
    if (!text.empty() && text[0] == '"') {
        for (i = 1; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) ++i;
            program += text[i];
        }
        if (i == text.size()) return std::nullopt;  // no closing quote
    } else {
        for (; i < text.size() && text[i] != ' ' && text[i] != '\t'; ++i) program += text[i];
    }
    std::string unpercented;
    for (size_t j = 0; j < program.size(); ++j) {
        if (program[j] == '%' && j + 1 < program.size() && program[j + 1] == '%') ++j;
        unpercented += program[j];
    }
    if (unpercented.empty()) return std::nullopt;
    return unpercented;
}

std::string XdgAutostartLoginItem::entryText(const std::filesystem::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Varno\n"
           "Comment=Use this computer from your phone\n"
           "Exec=" +
           execValue(executable) +
           "\n"
           "Icon=varno\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool XdgAutostartLoginItem::isEnabled() const {
    std::optional<std::vector<uint8_t>> bytes;
    try {
        bytes = readOwnedFile(openSharedDirectory(directory()), entryName, maxEntryBytes);
    } catch (const FileError&) {
        return false;
    }
    if (!bytes) return false;
    std::istringstream lines(std::string(bytes->begin(), bytes->end()));
    std::string line;
    bool inEntry = false;
    std::optional<std::string> program;
    bool hidden = false;
    while (std::getline(lines, line)) {
        const std::string trimmed = trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        if (trimmed[0] == '[') {
            inEntry = trimmed == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        auto pair = keyValue(trimmed);
        if (!pair) continue;
        // A repeated Exec replaces the earlier one, and if the last one is malformed there is no
        // program.
        if (pair->first == "Exec") program = execProgram(pair->second);
        if (pair->first == "Hidden") hidden = pair->second == "true";
        if (pair->first == "X-GNOME-Autostart-enabled" && pair->second == "false") hidden = true;
    }
    if (hidden || !program) return false;
    // Compares the paths as text after folding "." and "..": /usr/bin/../bin/app equals
    // /usr/bin/app, but a symbolic link to the program does not match it.
    return std::filesystem::path(*program).lexically_normal() == options_.executable.lexically_normal();
}

void XdgAutostartLoginItem::enable() {
    // Built before the folder is created, so a path that execValue rejects leaves the disk
    // untouched.
    const std::string text = entryText(options_.executable);
    try {
        std::error_code error;
        std::filesystem::create_directories(directory(), error);
        // Thrown as a FileError so that the catch below turns it into a LoginItemError together
        // with failures of the write.
        if (error) throw FileError("create folder " + directory().string() + ": " + error.message());
        writeFileAtomically(openSharedDirectory(directory()), entryName,
                            std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0644);
    } catch (const FileError& error) {
        throw LoginItemError(error.what());
    }
}

void XdgAutostartLoginItem::disable() {
    try {
        std::error_code error;
        // Without the folder there is no entry to remove, so this counts as success.
        if (!std::filesystem::is_directory(directory(), error)) return;
        removeFile(openSharedDirectory(directory()), entryName);
    } catch (const FileError& error) {
        throw LoginItemError(error.what());
    }
}

}  // namespace kestrune
