// quillrest: reads one issue of Quillrest Magazine in an 80x25 terminal.
//   quillrest            the whole issue, from the intro screen
//   quillrest /0         bare mode: straight to PageOne, no pop-ups, no saving
//   quillrest --help     the usage; --version: the version. Only as the first argument; both
//                        print to standard output and end before the terminal is touched.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "screen/display.h"
#include "terminal/ending.h"
#include "terminal/fd_sink.h"
#include "terminal/terminal_input.h"
#include "reader/reader.h"

#ifdef QUILL_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

constexpr std::string_view kUsage =
    "Usage: quillrest [/0]\n"
    "       quillrest --help | --version\n"
    "Reads Quillrest Magazine, Vol.V No. 1, on an 80x25 terminal, one key at a time.\n"
    "\n"
    "  /0         bare mode: straight to PageOne, no intro or title screens, no\n"
    "             pop-ups, no saving; for serving the issue to remote callers\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "On PageOne a highlighted letter opens its section, F1 shows help, Q quits\n"
    "through the closing screens and I quits at once.\n"
    "\n"
    "Environment:\n"
    "  QUILLREST_CHARSET  the terminal's charset: utf-8, cp437 or any other iconv\n"
    "                     name; over TERM and the locale\n"
    "  QUILLREST_IDLE     seconds without a key before the reader ends (0: never);\n"
    "                     unset: never on a terminal, 600 off one\n"
    "See quillrest(1).\n";

constexpr std::string_view kVersion =
    "quillrest " QUILL_VERSION "\n"
    "Quillrest Magazine, Vol.V No. 1 (spring 1995)\n"
    "Copyright (C) 2026 Quillrest developers\n"
    "The program is under the Expat license, the issue under CC BY-SA 4.0.\n";

// Writes text to standard output: status 0 when all of it went out, else 1 with a message.
int print(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(1, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fprintf(stderr, "quillrest: cannot write to standard output: %s\n",
                         std::strerror(n < 0 ? errno : EIO));
            return 1;
        }
        text.remove_prefix(size_t(n));
    }
    return 0;
}

// How the process goes once the reader has ended and the terminal is back: as the ending
// signal asks (one that came while the terminal was given back too); as SIGPIPE when the
// output's reader went away, quietly like any pipeline member; status 0 when the terminal went
// away (EIO) or the reader ended by itself; status 1, with a word on standard error, when the
// output could not be written for another reason (a full disk, the file-size limit).
int end_status(const reader::Ending& ending, const terminal::FdSink& sink) {
    if (int sig = ending.signal ? ending.signal : terminal::ending_signal()) {
        if (sink.cut_short()) terminal::write_restore_output(true);
        terminal::end_as_signal(sig);
    }
    const int lost = sink.lost();
    if (lost == EPIPE) terminal::end_as_signal(SIGPIPE);
    if (lost && lost != EIO && lost != ENXIO) {
        char line[160];
        std::snprintf(line, sizeof line, "quillrest: cannot write the output: %s\n", std::strerror(lost));
        terminal::say(line);
        return 1;
    }
    return 0;
}

// Waits, bounded, until the terminal has shown the give-back bytes: a launcher may throw away
// output it has not read yet once the reader has ended (telnetd does), and the answer is taken
// here, not left for the shell to echo. Within an ending signal's grace; never when output
// is blocked.
void wait_until_shown(terminal::TerminalKeys& keys, terminal::FdSink& sink) {
    if (sink.cut_short()) return;
    int64_t at_most = terminal::TerminalKeys::kAnswerWaitMs;
    if (terminal::ending_signal())
        at_most = std::min(at_most, terminal::ending_since_ms() + terminal::FdSink::kEndingGraceMs - terminal::monotonic_ms());
    keys.wait_until_shown([&] { sink.write("\x1b[c", 3); }, at_most);
}

// The idle limit of QUILLREST_IDLE, for keys on standard input; other text is said now, before
// the terminal is touched.
int64_t idle_limit_ms() {
    const char* value = std::getenv("QUILLREST_IDLE");
    const terminal::IdleLimit limit = terminal::idle_limit(value, isatty(0) == 1);
    if (limit.bad)
        std::fprintf(stderr, "quillrest: QUILLREST_IDLE=%s is not a whole number of seconds; %lld it is\n", value,
                     static_cast<long long>(limit.seconds));
    return limit.seconds * 1000;
}

// The one line that says why the reader ended by itself, after the terminal is given back.
void say_idle(terminal::FdSink& sink, int64_t limit_ms) {
    char line[96];
    const int n = std::snprintf(line, sizeof line, "No key for %lld seconds: Quillrest Magazine has closed.\r\n",
                                static_cast<long long>(limit_ms / 1000));
    sink.write(line, size_t(n));
}

}  // namespace

int main(int argc, char** argv) {
    terminal::guard_process();  // std::terminate and the faults put the terminal back from here on
#ifdef QUILL_SANITIZED
    __sanitizer_set_death_callback(terminal::restore_terminal);  // after a report, too
#endif
    if (argc >= 2 && argv[1]) {
        const std::string_view first = argv[1];
        if (first == "--help") return print(kUsage);
        if (first == "--version") return print(kVersion);
    }
    const terminal::TermCaps caps = terminal::TermCaps::detect(1);
    const int64_t idle_ms = idle_limit_ms();
    terminal::FdSink sink(1);
    if (caps.tty && !caps.can_move) {  // nothing can be drawn: say what is needed, and stop
        const std::string line = screen::TerminalView::cannot_move_text(caps.cols) + "\n";
        sink.write(line.data(), line.size());
        return 1;
    }
    // Everything that can fail is set up before raw mode.
    screen::Display display(sink, caps);
    if (caps.tty) terminal::set_restore_output(1, screen::TerminalView::give_back_bytes());
    display.hold_until_flush(true);  // a Screen and what follows it go out in one write
    terminal::TerminalKeys keys(0, -1, caps.tty ? 1 : -1);  // raw mode, armed in the record first
    keys.set_charset(caps.text_charset());  // a typed é comes as its CP437 code
    keys.set_idle_limit(idle_ms);
    if (caps.tty && terminal::same_terminal(0, 1)) keys.expect_answers();  // its answers come in with the keys
    reader::Context cx{display, keys, issue::the_issue(), reader::bare_mode(argc, argv)};
    const reader::Ending ending = reader::run(cx);
    display.finish();
    if (ending.idle) say_idle(sink, idle_ms);
    wait_until_shown(keys, sink);
    keys.restore();
    return end_status(ending, sink);
}
