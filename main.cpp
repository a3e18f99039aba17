// quillrest: reads one issue of Quillrest Magazine in an 80x25 terminal.
//   quillrest        the whole issue, from the intro screen
//   quillrest /0     bare mode: straight to PageOne, no pop-ups, no saving
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "console/display.h"
#include "console/ending.h"
#include "console/terminal_input.h"
#include "reader/reader.h"

#ifdef QUILL_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// What gives the terminal's output back: whole-screen scrolling, the cursor left where it is.
constexpr std::string_view kGiveBack = "\x1b" "7\x1b[r\x1b" "8";

// How the process goes once the reader has ended and the terminal is back: as the ending
// signal asks; as SIGPIPE when the output's reader went away, quietly like any pipeline
// member; status 0 when the terminal went away (EIO) or the reader ended by itself; status 1,
// with a word on standard error, when the output could not be written for another reason
// (a full disk, the file-size limit).
int end_status(const console::FdSink& sink) {
    if (int sig = console::ending_signal()) {
        if (sink.cut_short()) console::write_restore_output(true);
        console::end_as_signal(sig);
    }
    const int lost = console::output_lost();
    if (lost == EPIPE) console::end_as_signal(SIGPIPE);
    if (lost && lost != EIO && lost != ENXIO) {
        char line[160];
        std::snprintf(line, sizeof line, "quillrest: cannot write the output: %s\n", std::strerror(lost));
        console::say(line);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    console::guard_process();  // std::terminate and the faults put the terminal back from here on
#ifdef QUILL_SANITIZED
    __sanitizer_set_death_callback(console::restore_terminal);  // after a report, too
#endif
    // Everything that can fail is set up before raw mode.
    console::FdSink sink(1, console::FdSink::OnLoss::EndReader);
    console::Display display(sink, console::TermCaps::detect(1));
    if (display.caps().tty) console::set_restore_output(1, kGiveBack);
    display.hold_until_flush(true);  // a Screen and what follows it go out in one write
    console::TerminalKeys keys(0);   // raw mode, armed in the restore record first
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
    return end_status(sink);
}
