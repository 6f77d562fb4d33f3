#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// The colour of the status line's dot, named for what it means; the UI picks the actual colour.
enum class StatusDot { yellow, mint, red, amber };

// One row of a menu as plain data: what it shows, whether it can be used, and the id of the action it
// asks for. A menu is a list of these; a submenu holds its rows in children. Built by pure code, turned
// into real menu items by the UI, so what a menu offers in each state can be checked without a screen.
struct MenuItem {
    enum class Kind {
        status,     // a coloured dot and a label, never chosen
        button,     // chosen: asks for action
        toggle,     // a switch showing checked; choosing it asks for action with the new value
        text,       // an inert line
        note,       // an inert small line in a secondary colour, at most two lines
        separator,
        submenu,    // title and children
    };

    Kind kind = Kind::text;
    std::string title;
    std::string action;    // empty for rows that ask for nothing
    std::string argument;  // what the action is about, e.g. a device's key; empty when none
    bool enabled = true;
    bool checked = false;                 // toggles
    std::optional<StatusDot> dot;         // status
    std::string shortcut;                 // a key sequence in portable text form ("Ctrl+Q"), or empty
    std::vector<MenuItem> children;       // submenu

    bool operator==(const MenuItem&) const = default;

    static MenuItem statusLine(StatusDot dot, std::string label);
    static MenuItem button(std::string title, std::string action, bool enabled = true);
    static MenuItem toggle(std::string title, std::string action, bool checked);
    static MenuItem textLine(std::string title);
    static MenuItem noteLine(std::string title);
    static MenuItem separatorLine();
    static MenuItem submenu(std::string title, std::vector<MenuItem> children);
};

// What the user chose in a menu: the row's action id, its argument, and for a switch its new value.
struct MenuChoice {
    std::string action;
    std::string argument;
    bool checked = false;

    bool operator==(const MenuChoice&) const = default;
};

}  // namespace kestrune
