// The terminal's cursor as far as the view has put it, and the shortest exact moves from there
// that are simple to read: CR, CR LF, ESC [ n A/B/C/D, or the absolute ESC [ row ; col H.
#pragma once
#include "screen/output_buffer.h"
#include "screen/screen.h"

namespace screen {

// Cursor position: ESC [ row ; col H, leaving out what is 1.
int cup_size(Pos p);
char* put_cup(char* o, Pos p);

class TerminalCursor {
public:
    Pos pos;             // in model rows; never the row a 24-row terminal leaves out
    bool known = false;  // col 81 means "right of column 80": only CR or CUP leave it

    // To model cell (row, col), on a terminal that leaves model row `hidden` out (0: none). The
    // two moves of a stream that come most often take a short way to what move_cursor would
    // choose: right on the same row, and to the start of the next row.
    void move_to(OutputBuffer& out, int row, int col, int hidden) {
        if (known && pos.row == row) {
            if (pos.col == col) return;
            if (pos.col < col) return move_right(out, col - pos.col);
        } else if (known && col == 1 && row == pos.row + 1 && !hidden) {
            char* o = out.room(2);
            o[0] = '\r';
            o[1] = '\n';
            out.commit(o + 2);
            pos = Pos{row, 1};
            return;
        }
        move_cursor(out, row, col, hidden);
    }

private:
    void move_right(OutputBuffer& out, int n);
    void move_cursor(OutputBuffer& out, int row, int col, int hidden);
};

}  // namespace screen
