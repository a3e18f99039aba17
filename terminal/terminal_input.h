// Keys from a file descriptor, normally standard input. On a terminal it switches to raw
// mode (single bytes, no echo, no line editing, no signal keys, no CR translation), having
// first armed the restore record with the saved modes (see terminal/ending.h), and gives them
// back on restore(), on destruction, before a stop (SIGTSTP, SIGTTIN, SIGTTOU) and again raw
// after SIGCONT. The output terminal, when given, loses its output processing for as long (the display sends CR LF
// itself, so a line is not CR CR LF on the wire); its modes are in the record too. Every signal
// whose default ends the process (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGALRM, SIGUSR1 ... but the
// faults) ends the input, and so does a terminal stream that can no longer be written: read_key
// returns kEndOfInput and ending_signal() names the signal; the caller restores the terminal,
// delivers what output it can and calls end_as_signal(). Pipes, files and /dev/null work the
// same, without raw mode. Bytes pass through KeyDecoder.
//
// The signal handlers are process-wide; one TerminalKeys is active at a time.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string_view>

#include "terminal/ending.h"
#include "keys/key_decoder.h"
#include "keys/keys.h"

namespace console {

// The Escape delay in ms from the value of ESCDELAY: a whole number from 0 to 10000, else
// (unset, empty, other text) the default.
int escape_delay_ms(const char* value);

// The modes of raw key input made from the saved ones.
termios raw_modes(const termios& saved);

// True when both descriptors are the same terminal (answers to questions written to b come in
// on a).
bool same_terminal(int a, int b);

class TerminalKeys : public KeySource {
public:
    // delay_ms < 0: from the ESCDELAY environment variable. out_fd: the output terminal, if any.
    explicit TerminalKeys(int fd = 0, int delay_ms = -1, int out_fd = -1);
    ~TerminalKeys() override;
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    // Waits for a key (a blocking read, or a poll with the decoder's deadline as the timeout
    // while a sequence is held). Resizes and continues do not end the wait: they call on_wake
    // and the wait goes on.
    int read_key() override;
    // True when read_key returns without waiting for a new key press: codes decoded, input
    // ended, or bytes readable now. A held unfinished sequence is waited out first (at most
    // the Escape delay), so that true always means a key or the end.
    bool key_waiting() override;
    // The drain; once ask_before_drain() has been called, first the device-attributes
    // handshake: the question goes out with the held output, and keys are dropped until the
    // terminal answers (at most kAnswerWaitMs). A terminal that left a question unanswered is
    // not asked again.
    void drain_typeahead() override;
    static constexpr int kAnswerWaitMs = 3000;
    // send_query puts ESC [ c for the terminal whose answers arrive on fd behind the held
    // output, which before_input() then sends with it in one write; it returns false, asking
    // nothing, when nothing was drawn since the last question.
    void ask_before_drain(std::function<bool()> send_query, int wait_ms = kAnswerWaitMs) {
        query_ = std::move(send_query);
        answer_wait_ms_ = wait_ms;
    }
    int questions() const { return asked_; }
    // The shortest time the terminal took to answer, in ms (-1: never answered); the Escape
    // delay grows with it (see KeyDecoder::set_round_trip).
    int round_trip_ms() const { return round_trip_ms_; }
    int delay_ms() const { return decoder_.delay_ms(); }  // the Escape delay now
    // The charset typed characters come in (the terminal's); CP437 bytes as they come until set.
    void set_charset(const Charset& typed) { decoder_.set_charset(typed); }
    // Before the process goes: sends ask (the device-attributes question) and waits, at most
    // wait_ms, for the answer, which a terminal gives once it has shown everything before it.
    // Only on a terminal that has answered every question so far, while input lasts; keys that
    // come meanwhile are dropped, and a redraw is not done. True when the answer came.
    bool wait_until_shown(const std::function<void()>& ask, int wait_ms);

    // Puts the saved terminal modes back; safe to call more than once.
    void restore();
    bool terminal() const { return tty_; }  // fd is a terminal
    bool raw() const;                       // raw mode in force
    int ending_signal() const;              // the ending signal received, or 0
    bool left() const { return left_; }     // Q ended the input while keys were held back
    bool take_redraw();                     // continued after a stop since last asked
    bool take_resize();                     // window size changed since last asked

    // Called from inside a waiting read_key after SIGWINCH or SIGCONT, to redraw.
    std::function<void()> on_wake;
    // Called first in read_key and key_waiting, before input is looked at: output that is
    // still held goes out before any key is taken or dropped.
    std::function<void()> before_input;
    // While this says so (the too-small notice is up), every key is dropped but Q or q, which
    // ends the input as if it had ended.
    std::function<bool()> only_leave_key;

    // Forgets every recorded signal and a lost output (tests).
    static void reset_signals();

private:
    bool ended() const;
    void wait_for_input(int64_t deadline_ms);
    void read_available();
    bool read_blocking();
    void take_read(const char* buf, ssize_t n, int err);
    void after_wake();
    void settle();
    void hold_back_keys();
    void ask_terminal();
    void drop_decoded();
    void note_round_trip(int64_t us);

    int fd_;
    bool tty_ = false;
    bool eof_ = false;  // end of file or a read error
    bool blocking_fd_ = false;  // the untimed wait can be one blocking read
    termios saved_{};
    KeyDecoder decoder_;
    bool left_ = false;       // Q while only the leave key worked
    bool skip_scan_ = false;  // the scan code of a dropped extended key comes next
    std::function<bool()> query_;
    int asked_ = 0;           // device-attributes questions sent
    int answer_wait_ms_ = kAnswerWaitMs;
    bool asking_ = true;
    int round_trip_ms_ = -1;
};

}  // namespace console
