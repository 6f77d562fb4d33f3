/*
 * Builds menu rows by kind. Each factory starts from a default MenuItem and sets only the fields
 * its kind needs, so the rest keep the defaults of the type. Status, text, note and separator rows
 * are disabled because they carry no action.
 */
#include "core/App/MenuItem.h"

#include <utility>

namespace kestrune {

MenuItem MenuItem::statusLine(StatusDot dot, std::string label) {
    MenuItem item;
    item.kind = Kind::status;
    item.title = std::move(label);
    item.enabled = false;
    item.dot = dot;
    return item;
}

MenuItem MenuItem::button(std::string title, std::string action, bool enabled) {
    MenuItem item;
    item.kind = Kind::button;
    item.title = std::move(title);
    item.action = std::move(action);
    item.enabled = enabled;
    return item;
}

// `enabled` is not set here, so a switch keeps the default; `checked` is the state to show, not
// the one a click would choose.
MenuItem MenuItem::toggle(std::string title, std::string action, bool checked) {
    MenuItem item;
    item.kind = Kind::toggle;
    item.title = std::move(title);
    item.action = std::move(action);
    item.checked = checked;
    return item;
}

MenuItem MenuItem::textLine(std::string title) {
    MenuItem item;
    item.kind = Kind::text;
    item.title = std::move(title);
    item.enabled = false;
    return item;
}

MenuItem MenuItem::noteLine(std::string title) {
    MenuItem item;
    item.kind = Kind::note;
    item.title = std::move(title);
    item.enabled = false;
    return item;
}

MenuItem MenuItem::separatorLine() {
    MenuItem item;
    item.kind = Kind::separator;
    item.enabled = false;
    return item;
}

// The parent gets no action id; its children carry their own and may be submenus in turn.
MenuItem MenuItem::submenu(std::string title, std::vector<MenuItem> children) {
    MenuItem item;
    item.kind = Kind::submenu;
    item.title = std::move(title);
    item.children = std::move(children);
    return item;
}

}  // namespace kestrune
