// Keys from a file descriptor, normally standard input. On a terminal it switches to raw
// mode (single bytes, no echo, no line editing, no signal keys, no CR translation), having
// first armed the restore record with the saved modes (see terminal/ending.h), and gives them
// back on restore(), on destruction, before a stop (SIGTSTP, SIGTTIN, SIGTTOU) and again raw
// after SIGCONT. The output terminal, when given, loses its output processing for as long (the display sends CR LF
// itself, so a line is not CR CR LF on the wire); its modes are in the record too. Every signal
// whose default ends the process (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGALRM, SIGUSR1 ... but the
// faults) ends the input: next() gives Ended with the signal; the caller restores the terminal,
// delivers what output it can and calls end_as_signal(). Pipes, files and /dev/null work the
// same, without raw mode. Bytes pass through KeyDecoder.
//
// The signal handlers are process-wide; one TerminalKeys is active at a time.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string_view>

#include "terminal/ending.h"
#include "keys/fifo.h"
#include "keys/key_decoder.h"
#include "keys/keys.h"

namespace terminal {
using keys::Event;
using keys::KeyDecoder;
using screen::Charset;

// The Escape delay in ms from the value of ESCDELAY: a whole number from 0 to 10000, else
// (unset, empty, other text) the default.
int escape_delay_ms(const char* value);

// The idle limit from the value of QUILLREST_IDLE: a whole number of seconds, 0 for none. Unset
// or empty: none when the keys come from a terminal, kDefaultIdleSeconds otherwise (a door on a
// socket or pipes). Other text: kDefaultIdleSeconds, and `bad` (whoever set it asked for a
// limit; the caller says so).
constexpr int64_t kDefaultIdleSeconds = 600;
struct IdleLimit {
    int64_t seconds = 0;  // 0: none
    bool bad = false;
};
IdleLimit idle_limit(const char* value, bool terminal);

// The modes of raw key input made from the saved ones.
termios raw_modes(const termios& saved);

// True when both descriptors are the same terminal (answers to questions written to b come in
// on a).
bool same_terminal(int a, int b);

class TerminalKeys : public keys::KeySource {
public:
    // delay_ms < 0: from the ESCDELAY environment variable. out_fd: the output terminal, if any.
    explicit TerminalKeys(int fd = 0, int delay_ms = -1, int out_fd = -1);
    ~TerminalKeys() override;
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    // Waits for the next event (a poll of the keys and the signal handlers' self-pipe, with the
    // decoder's deadline as the timeout while a sequence is held): a key, a resize (with the output terminal's size, when it
    // can be read), a resume after a stop, or the end: of the input, or an ending signal.
    Event next() override;
    // True when next() gives a key or the end without waiting for a new key press: codes
    // decoded, input ended, or bytes readable now. A held unfinished sequence is waited out
    // first (at most the Escape delay), so that true always means a key or the end.
    bool key_waiting() override;

    // The device-attributes handshake, once expect_answers() has said that the terminal's
    // answers come in with the keys: a question may go out while the terminal has answered every
    // one so far (a late answer is looked for first; one left unanswered stops the asking, unless
    // the terminal has answered before and the oldest unanswered question is under wait_ms old: a
    // slow link), and keys are dropped until its answer comes: at most kUnknownAnswerBoundMs while
    // no answer has come, then kRoundTrips times the round trip of the slowest answer (at least
    // that bound), never more than wait_ms. A terminal that never answers thus loses keys for half a second once.
    // Keys after the answer in the same read are kept. The answer itself never becomes keys (the
    // decoder swallows it, also when it comes late).
    static constexpr int kAnswerWaitMs = 3000;
    static constexpr int kUnknownAnswerBoundMs = 500;
    static constexpr int kRoundTrips = 4;
    void expect_answers(int wait_ms = kAnswerWaitMs) {
        answering_ = tty_;
        answer_wait_ms_ = wait_ms;
    }
    bool may_ask() override;
    void asked() override;
    Event wait_for_answer() override;
    int questions() const { return asked_; }
    // The shortest time the terminal took to answer, in ms (-1: never answered); the Escape
    // delay grows with it (see KeyDecoder::set_round_trip).
    int round_trip_ms() const { return round_trip_ms_; }
    int delay_ms() const { return decoder_.delay_ms(); }  // the Escape delay now
    // The charset typed characters come in (the terminal's); CP437 bytes as they come until set.
    void set_charset(const Charset& typed) { decoder_.set_charset(typed); }
    // Before the process goes, so that no answer reaches the shell: waits for the answer to a
    // question still out (at most wait_ms from when it was asked) and, on a terminal that answers
    // and when there is time for its answer (twice the round trip), sends one more with ask and
    // waits for that too: kRoundTrips round trips, at least kUnknownAnswerBoundMs, at most wait_ms.
    // Never longer than at_most_ms; keys meanwhile are dropped, resizes and resumes not taken up.
    // True when every question has its answer.
    bool wait_until_shown(const std::function<void()>& ask, int64_t at_most_ms);

    // With a limit (ms, 0: none), next() ends the input once that long has passed with no input
    // (Event::idled), and gives the end from then on.
    void set_idle_limit(int64_t ms) { idle_ms_ = ms; }

    // Puts the saved terminal modes back; safe to call more than once.
    void restore();
    bool terminal() const { return tty_; }  // fd is a terminal
    bool raw() const;                       // raw mode in force
    int ending_signal() const;              // the ending signal received, or 0

    // Forgets every recorded signal (tests).
    static void reset_signals();

private:
    Event woken();
    bool next_code(uint8_t& code);
    int64_t idle_deadline() const;
    // read_after false: input that is there only once the deadline is over stays unread.
    void wait_for_input(int64_t deadline_ms, bool read_after = true);
    int answer_bound_ms() const;
    void read_available();
    void take_read(const char* buf, ssize_t n, int err);
    void settle();
    void drop_decoded();
    void drop_before_answer();
    void note_round_trip(int64_t us);

    int fd_;
    int out_fd_;
    bool tty_ = false;
    bool eof_ = false;  // end of file or a read error
    termios saved_{};
    KeyDecoder decoder_;
    bool answering_ = false;  // the terminal's answers come in with the keys
    bool asking_ = true;      // no question went unanswered
    int asked_ = 0;           // device-attributes questions sent
    int answer_wait_ms_ = kAnswerWaitMs;
    int64_t asked_at_us_ = 0;
    int64_t answer_limit_ms_ = 0;
    bool awaiting_answer_ = false;  // asked, and its answer not given back yet
    int round_trip_ms_ = -1;
    int slowest_round_trip_ms_ = -1;
    int answers_timed_ = 0;  // answers whose round trip is noted
    keys::Fifo<int64_t> unanswered_us_;  // when each question still unanswered went out, oldest first
    int64_t idle_ms_ = 0;
    int64_t last_input_ms_ = 0;  // when bytes last came in (or the keys were set up)
    bool idled_ = false;
};

}  // namespace terminal
