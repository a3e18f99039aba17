#include "screen/cursor_moves.h"

#include "screen/numbers.h"

namespace screen {
namespace {

// A relative move: CR, CR LF, or ESC [ n final (n left out when 1), after CR when cr is set.
struct Move {
    int n = 0;
    char final = 0;  // 0: none
    bool cr = false;
    bool control() const { return final == '\r' || final == '\n'; }
    int size() const { return cr + (control() ? 1 : 3 + (n != 1 ? digits(n) : 0)); }
    char* put(char* o) const {
        if (cr) *o++ = '\r';
        if (control()) {
            *o++ = final;
            return o;
        }
        *o++ = '\x1b';
        *o++ = '[';
        if (n != 1) o = put_num(o, n);
        *o++ = final;
        return o;
    }
};

}  // namespace

int cup_size(Pos p) {
    return 3 + (p.row != 1 || p.col != 1 ? digits(p.row) : 0) + (p.col != 1 ? 1 + digits(p.col) : 0);
}

char* put_cup(char* o, Pos p) {
    *o++ = '\x1b';
    *o++ = '[';
    if (p.row != 1 || p.col != 1) o = put_num(o, p.row);
    if (p.col != 1) *o++ = ';', o = put_num(o, p.col);
    *o++ = 'H';
    return o;
}

// Relative moves only from a known cell, and from column 81 only CR or absolute positioning.
// Rows are counted on the terminal, which may leave one model row out.
void TerminalCursor::move_cursor(OutputBuffer& out, int row, int col, int hidden) {
    auto shown_row = [hidden](int r) { return hidden && r > hidden ? r - 1 : r; };
    const Pos p{shown_row(row), col};
    char* o = out.room(16);
    Move rel;  // the best relative move, if any: CR and LF are shorter than any sequence
    if (known) {
        const Pos t{shown_row(pos.row), pos.col};
        if (t.row == p.row) {
            if (p.col == 1) rel = {0, '\r'};
            else if (t.col > kCols) rel = {p.col - 1, 'C', true};
            else if (p.col > t.col) rel = {p.col - t.col, 'C'};
            else rel = {t.col - p.col, 'D'};
        } else if (p.col == 1 && p.row == t.row + 1) {
            rel = {0, '\n', true};  // t is above the view's last row: no scroll
        } else if (p.col == t.col) {
            rel = p.row > t.row ? Move{p.row - t.row, 'B'} : Move{t.row - p.row, 'A'};
        }
    }
    out.commit(rel.final && rel.size() < cup_size(p) ? rel.put(o) : put_cup(o, p));
    pos = Pos{row, col};
    known = true;
}

void TerminalCursor::move_right(OutputBuffer& out, int n) {
    out.commit(Move{n, 'C'}.put(out.room(16)));
    pos.col += n;
}

}  // namespace screen
