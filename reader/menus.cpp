// The section menu loop: one loop for all nine menus.
#include "reader/reader.h"

namespace reader {

using console::kEndOfInput;

namespace {

// Opens one item of the menu; End when the program is to end inside it.
Flow open_item(Context& cx, const issue::Menu& menu, const issue::Item& item) {
    switch (item.kind) {
    case issue::Item::PagedArticle:
        return navigator(cx, *item.article, Origin::Section, menu.screen.bytes());
    case issue::Item::SingleScreen:
        cx.display.write_screen(item.screen->bytes());
        prepare(cx, {menu.screen.bytes()});  // any key goes back to the menu
        return read_key(cx) == kEndOfInput ? Flow::End : Flow::Return;  // no drain
    case issue::Item::NestedMenu:
        return menu_loop(cx, *item.menu, menu.screen.bytes());
    }
    return Flow::Return;
}

// What the menu's letters write first: single screens, menus, and the first page of an
// article after the clear; and what leaving it writes.
void prepare_items(Context& cx, const issue::Menu& menu, std::string_view back) {
    cx.display.flush();
    if (!back.empty()) cx.display.prepare(back);
    for (int k = 0; k < menu.count; ++k) {
        const issue::Item& it = menu.items[k];
        switch (it.kind) {
        case issue::Item::SingleScreen: cx.display.prepare(it.screen->bytes()); break;
        case issue::Item::NestedMenu: cx.display.prepare(it.menu->screen.bytes()); break;
        case issue::Item::PagedArticle: cx.display.prepare(it.article->pages[0].bytes(), kClear); break;
        }
    }
}

}  // namespace

Flow menu_loop(Context& cx, const issue::Menu& menu, std::string_view back) {
    cx.display.write_screen(menu.screen.bytes());
    for (;;) {
        drain(cx);
        prepare_items(cx, menu, back);
        int k = read_key(cx);
        if (k == kEndOfInput) return Flow::End;
        if (k == 0) {
            if (extended_key(cx, 2) == kEndOfInput) return Flow::End;
            continue;
        }
        if (k == 0x1B || k == 'R' || k == 'r') return Flow::Return;
        if (k == 'I' || k == 'i') return Flow::End;
        if (k == 'Q' || k == 'q') {
            closing_sequence(cx);
            return Flow::End;
        }
        if (k >= 0x80) continue;
        const issue::Item* item = issue::find_item(menu, char(k));
        if (!item) continue;
        if (open_item(cx, menu, *item) == Flow::End) return Flow::End;
        cx.display.write_screen(menu.screen.bytes());
    }
}

}  // namespace reader
