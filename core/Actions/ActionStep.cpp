/*
 * Turns action steps into one line of text for the log. describeSteps walks the list and puts
 * commas between the entries, while describe finds which alternative a step holds and prints its
 * fields. Modifier flags come out in hexadecimal, key codes and system keys as plain decimal
 * numbers. An empty list gives "[]".
 */
#include "core/Actions/ActionStep.h"

#include <cstdio>

namespace kestrune {

namespace {

std::string hexFlags(uint64_t flags) {
    // The longest result is "0x", 16 digits and the terminator, 19 bytes in all.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(flags));
    return text;
}

// ASCII letters are logged as themselves, others as a code point: U'é' becomes "U+00E9".
std::string letterText(char32_t letter) {
    std::string out;
    if (letter < 0x80) {
        out += static_cast<char>(letter);
    } else {
        char text[16];
        std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(letter));
        out += text;
    }
    return out;
}

std::string describe(const ActionStep& step) {
    using namespace ActionSteps;
    if (const auto* open = std::get_if<OpenApp>(&step)) {
        std::string text = "openApp \"" + open->path + "\" args=[";
        for (size_t i = 0; i < open->args.size(); ++i) text += (i ? ", \"" : "\"") + open->args[i] + "\"";
        return text + "]";
    }
    if (const auto* chord = std::get_if<Chord>(&step))
        return "chord " + std::to_string(chord->chord.keycode) + " " + hexFlags(chord->chord.flags);
    if (const auto* letter = std::get_if<LetterChord>(&step))
        return "letterChord " + letterText(letter->letter) + " " + hexFlags(letter->flags);
    if (const auto* key = std::get_if<SystemKeyPress>(&step))
        return "systemKey " + std::to_string(static_cast<int>(key->key));
    // Lock is what remains once the other four are ruled out, so a new alternative needs its own
    // branch above or it would be logged as "lock".
    return "lock";
}

}  // namespace

std::string describeSteps(const std::vector<ActionStep>& steps) {
    std::string text = "[";
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i) text += ", ";
        text += describe(steps[i]);
    }
    return text + "]";
}

}  // namespace kestrune
