// The section menu loop: one loop for all nine menus.
#include "reader/reader.h"

namespace reader {

using keys::kEndOfInput;

namespace {

// Opens one item of a menu; End when the program is to end inside it.
Flow open_item(Context& cx, const issue::Item& item) {
    switch (item.kind) {
    case issue::Item::PagedArticle:
        return navigator(cx, *item.article, Origin::Section);
    case issue::Item::SingleScreen:
        cx.display.write_screen(item.screen->bytes());
        return read_key(cx) == kEndOfInput ? Flow::End : Flow::Return;  // any key, no drain
    case issue::Item::NestedMenu:
        return menu_loop(cx, *item.menu);
    }
    return Flow::Return;
}

}  // namespace

Flow menu_loop(Context& cx, const issue::Menu& menu) {
    cx.display.write_screen(menu.screen.bytes());
    for (;;) {
        drain(cx);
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
        if (open_item(cx, *item) == Flow::End) return Flow::End;
        cx.display.write_screen(menu.screen.bytes());
    }
}

}  // namespace reader
