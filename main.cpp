// quillrest: reads one issue of Quillrest Magazine in an 80x25 terminal.
//   quillrest        the whole issue, from the intro screen
//   quillrest /0     bare mode: straight to PageOne, no pop-ups, no saving
#include "console/display.h"
#include "console/terminal_input.h"
#include "reader/reader.h"

int main(int argc, char** argv) {
    const console::TermCaps caps = console::TermCaps::detect(1);
    console::FdSink sink(1);
    if (caps.tty && !caps.can_move) {  // nothing can be drawn: say what is needed, and stop
        const std::string line = std::string(console::TerminalView::cannot_move_text()) + "\n";
        sink.write(line.data(), line.size());
        return 1;
    }
    console::TerminalKeys keys(0, -1, caps.tty ? 1 : -1);
    console::Display display(sink, caps);
    if (caps.tty) console::TerminalKeys::set_stop_output(1, console::TerminalView::give_back_bytes());
    display.hold_until_flush(true);  // a Screen and what follows it go out in one write
    keys.before_input = [&] { display.flush(); };
    keys.only_leave_key = [&] { return display.too_small(); };
    if (caps.tty && console::same_terminal(0, 1))  // its answers come in with the keys
        keys.ask_before_drain([&] { sink.write("\x1b[c", 3); });
    keys.on_wake = [&] {
        int cols = 0, rows = 0;
        if (keys.take_resize() && console::TermCaps::window_size(1, cols, rows)) display.resized(cols, rows);
        if (keys.take_redraw()) display.redraw();
    };
    reader::Context cx{display, keys, issue::the_issue(), reader::bare_mode(argc, argv)};
    reader::run(cx);
    display.finish();
    keys.restore();
    if (int sig = keys.ending_signal()) console::end_as_signal(sig);
    return 0;
}
