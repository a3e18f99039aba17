// A peer for keys_bench: reads keys with ncurses as a full-screen program does (keypad on, so
// that it tells a lone Escape from a function key by waiting), and after each key writes
// "<code>" straight to the terminal. Ends on 'q'.
#include <curses.h>
#include <unistd.h>

#include <cstdio>

int main() {
    initscr();
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    for (;;) {
        const int ch = getch();
        char buf[16];
        const int n = std::snprintf(buf, sizeof buf, "<%d>", ch);
        if (write(1, buf, size_t(n)) != n) break;
        if (ch == 'q' || ch == ERR) break;
    }
    endwin();
    return 0;
}
