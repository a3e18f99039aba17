/*
 * Finds a section by key or a menu item by letter with a linear scan. Only the argument is
 * upper-cased, so stored keys must be; null means no match.
 */
#include "issue/records.h"

namespace issue {

static char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

const Section* find_section(const Issue& issue, char key) {
    for (int i = 0; i < issue.section_count; ++i)
        if (issue.sections[i].key == upper(key)) return &issue.sections[i];
    return nullptr;
}

const Item* find_item(const Menu& menu, char letter) {
    for (int i = 0; i < menu.count; ++i)
        if (menu.items[i].letter == upper(letter)) return &menu.items[i];
    return nullptr;
}

}  // namespace issue
