/*
 * Keeps one copy of the core keyboard's XKB description and answers lookups from it without asking
 * the server again. load() swaps in a new description and rebuilds the table of modifier keys;
 * until it has succeeded once, the public lookups return nothing or an empty list. find() is the
 * centre: it tries key, group and level positions, uses levelFor() to check what a modifier set
 * really gives, and needs the modifier table to know which sets can be pressed.
 */
#include "platform/linux/X11/XkbKeyMap.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace kestrune {

namespace {
// XKB key names fill a fixed-size field and have no ending nul when they use all of it, so the
// length has to be bounded.
bool sameName(const char* keyName, std::string_view name) {
    const size_t length = strnlen(keyName, XkbKeyNameLength);
    return std::string_view(keyName, length) == name;
}
}  // namespace

XkbKeyMap::~XkbKeyMap() {
    if (xkb_) XkbFreeKeyboard(xkb_, XkbAllComponentsMask, True);
}

bool XkbKeyMap::load(Display* display) {
    XkbDescPtr xkb = XkbGetMap(display, XkbAllClientInfoMask | XkbKeyActionsMask, XkbUseCoreKbd);
    if (!xkb) return false;
    if (XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) != Success) {
        XkbFreeKeyboard(xkb, XkbAllComponentsMask, True);
        return false;
    }
    // The old description is freed only after both requests succeeded, so a failed reload leaves
    // the previous keymap in use.
    if (xkb_) XkbFreeKeyboard(xkb_, XkbAllComponentsMask, True);
    xkb_ = xkb;

    // For each real modifier, a key that sets it and nothing else (so Mode_switch-like keys, which change
    // the group, are never taken for the third level).
    modifierKeys_.fill(std::nullopt);
    for (int keycode = xkb_->min_key_code; keycode <= xkb_->max_key_code; ++keycode) {
        const unsigned char mods = xkb_->map->modmap[keycode];
        // A key bound to several modifiers would set more than the one asked for. With a single
        // bit, its position is the table index: mask 0x80 (Mod5) gives 7.
        if (mods == 0 || std::popcount(mods) != 1) continue;
        const int bit = std::countr_zero(mods);
        // The lowest keycode wins when several keys set the same modifier, such as left and right
        // Shift.
        if (modifierKeys_[bit]) continue;
        if (!XkbKeyHasActions(xkb_, keycode)) continue;
        const XkbAction* action = XkbKeyActionEntry(xkb_, keycode, 0, 0);
        if (!action || action->type != XkbSA_SetMods) continue;
        modifierKeys_[bit] = static_cast<KeyCode>(keycode);
    }
    return true;
}

std::optional<KeyCode> XkbKeyMap::keycodeForName(std::string_view name) const {
    if (!xkb_ || !xkb_->names || !xkb_->names->keys || name.empty() || name.size() > XkbKeyNameLength) {
        return std::nullopt;
    }
    for (int keycode = xkb_->min_key_code; keycode <= xkb_->max_key_code; ++keycode) {
        if (sameName(xkb_->names->keys[keycode].name, name)) return static_cast<KeyCode>(keycode);
    }
    for (int i = 0; xkb_->names->key_aliases && i < xkb_->names->num_key_aliases; ++i) {
        const XkbKeyAliasRec& alias = xkb_->names->key_aliases[i];
        if (sameName(alias.alias, name)) {
            // An alias only names another key, so the search starts again with the real name.
            return keycodeForName(std::string_view(alias.real, strnlen(alias.real, XkbKeyNameLength)));
        }
    }
    return std::nullopt;
}

// Maps the keyboard's group to one the key has. With two groups, group 1 stays 1, 2 becomes 0 and
// 3 becomes 1; a key without groups gives 0.
int XkbKeyMap::effectiveGroup(KeyCode keycode, int group) const {
    const int groups = XkbKeyNumGroups(xkb_, keycode);
    if (groups <= 0) return 0;
    return group < groups ? group : group % groups;  // the usual wrap for an out-of-range group
}

// Modifiers the key type does not look at are dropped first, so a type that knows only Shift
// treats Control+Shift as Shift. A combination without an active entry gives the first level, as
// XKB defines.
int XkbKeyMap::levelFor(KeyCode keycode, int group, unsigned int modifiers) const {
    const XkbKeyTypePtr type = XkbKeyKeyType(xkb_, keycode, group);
    const unsigned int relevant = modifiers & type->mods.mask;
    for (int i = 0; i < type->map_count; ++i) {
        const XkbKTMapEntryRec& entry = type->map[i];
        if (entry.active && entry.mods.mask == relevant) return entry.level;
    }
    return 0;
}

// Searches the whole keymap for the cheapest stroke. Only a strictly lower cost replaces the best,
// so on a tie the first one found, on the lowest keycode, stays.
std::optional<XkbKeyMap::Stroke> XkbKeyMap::find(KeySym keysym, int currentGroup, unsigned int lockedModifiers,
                                                 const std::vector<KeyCode>& skip) const {
    if (!xkb_ || keysym == NoSymbol) return std::nullopt;
    std::optional<Stroke> best;
    int bestCost = 0;
    for (int keycode = xkb_->min_key_code; keycode <= xkb_->max_key_code; ++keycode) {
        const auto code = static_cast<KeyCode>(keycode);
        if (std::find(skip.begin(), skip.end(), code) != skip.end()) continue;
        if (xkb_->map->modmap[keycode] != 0) continue;  // never type through a modifier key
        const int groups = XkbKeyNumGroups(xkb_, code);
        const int width = XkbKeyGroupsWidth(xkb_, code);
        for (int group = 0; group < groups; ++group) {
            for (int level = 0; level < width; ++level) {
                if (XkbKeySymEntry(xkb_, code, level, group) != keysym) continue;
                const XkbKeyTypePtr type = XkbKeyKeyType(xkb_, code, group);
                // The width is that of the key's widest group; this group's type may have fewer
                // levels.
                if (level >= type->num_levels) continue;
                // Candidate modifier sets: none, and every map entry that leads to this level.
                for (int i = -1; i < type->map_count; ++i) {
                    unsigned int mods = 0;
                    if (i >= 0) {
                        const XkbKTMapEntryRec& entry = type->map[i];
                        if (!entry.active || entry.level != level) continue;
                        // Locked modifiers are already in effect and need no holding.
                        mods = entry.mods.mask & ~lockedModifiers;
                    }
                    // Locked modifiers can change the level. If a type maps Lock alone to level 1
                    // but has no entry for Shift+Lock, then under Caps Lock the empty set reaches
                    // level 1 and holding Shift is rejected.
                    if (levelFor(code, group, mods | lockedModifiers) != level) continue;
                    bool pressable = true;
                    // Each round clears the lowest set bit, so every modifier in the set is
                    // checked for a key.
                    for (unsigned int rest = mods; rest != 0; rest &= rest - 1) {
                        if (!modifierKey(1u << std::countr_zero(rest))) {
                            pressable = false;
                        }
                    }
                    if (!pressable) continue;
                    const bool otherGroup = effectiveGroup(code, currentGroup) != group;
                    // Changing group costs as much as four modifiers: Shift plus the third-level
                    // key in the current group (2) beats a bare key in another group (4).
                    const int cost = std::popcount(mods) + (otherGroup ? 4 : 0);
                    if (!best || cost < bestCost) {
                        // When the key already resolves to the wanted group, the keyboard's own
                        // group is kept even if the key has fewer groups, so the caller sees that
                        // no group change is needed.
                        best = Stroke{code, otherGroup ? group : currentGroup, mods};
                        bestCost = cost;
                    }
                }
            }
        }
    }
    return best;
}

std::optional<KeyCode> XkbKeyMap::modifierKey(unsigned int modifierBit) const {
    if (modifierBit == 0 || std::popcount(modifierBit) != 1) return std::nullopt;
    return modifierKeys_[std::countr_zero(modifierBit)];
}

std::vector<KeyCode> XkbKeyMap::keycodesWithoutSymbols() const {
    std::vector<KeyCode> free;
    if (!xkb_) return free;
    for (int keycode = xkb_->min_key_code; keycode <= xkb_->max_key_code; ++keycode) {
        // A keycode in the modifier map is not free even without symbols, since pressing it would
        // still change modifiers.
        if (XkbKeyNumSyms(xkb_, keycode) == 0 && xkb_->map->modmap[keycode] == 0) {
            free.push_back(static_cast<KeyCode>(keycode));
        }
    }
    return free;
}

KeySym XkbKeyMap::firstSymbol(KeyCode keycode) const {
    if (!xkb_ || keycode < xkb_->min_key_code || keycode > xkb_->max_key_code) return NoSymbol;
    return XkbKeyNumSyms(xkb_, keycode) > 0 ? XkbKeySymEntry(xkb_, keycode, 0, 0) : NoSymbol;
}

}  // namespace kestrune
