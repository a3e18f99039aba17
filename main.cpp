// quillrest: reads one issue of Quillrest Magazine in an 80x25 terminal.
//   quillrest        the whole issue, from the intro screen
//   quillrest /0     bare mode: straight to PageOne, no pop-ups, no saving
#include "console/display.h"
#include "console/terminal_input.h"
#include "reader/reader.h"

int main(int argc, char** argv) {
    console::TerminalKeys keys(0);
    console::FdSink sink(1);
    console::Display display(sink, console::TermCaps::detect(1));
    if (display.caps().tty) console::TerminalKeys::set_stop_output(1, "\x1b" "7\x1b[r\x1b" "8");  // whole-screen scrolling while stopped
    display.hold_until_flush(true);  // a Screen and what follows it go out in one write
    keys.before_input = [&] { display.flush(); };
    keys.on_wake = [&] {
        if (keys.take_resize()) {
            console::TermCaps now = console::TermCaps::detect(1);
            display.resized(now.cols, now.rows);
        }
        if (keys.take_redraw()) display.redraw();
    };
    reader::Context cx{display, keys, issue::the_issue(), reader::bare_mode(argc, argv)};
    reader::run(cx);
    display.finish();
    keys.restore();
    if (int sig = keys.ending_signal()) console::end_as_signal(sig);
    return 0;
}
