// Runs a program (normally the built reader) in a pseudo-terminal, as a person at an xterm would:
// everything it writes is kept with its arrival time and, when libvterm is there, fed to an
// xterm-like screen; keys are sent as the bytes a real xterm sends, and only once the program is
// waiting for a key (keys typed early are discarded by the reader, by design).
//
//   PtyOptions o;
//   o.args = {"/0"};
//   PtySession s(o);
//   s.press("E");                        // waits until the reader waits, then types
//   s.wait_until([](const VtermScreen& vt) { ... }, kPatience);
//   s.press("I");
//   auto end = s.wait_exit(kPatience);   // status, signal, rusage
//
// "Waiting for a key" is read from /proc: the program's main thread is asleep in a read of
// standard input (or of another descriptor of the same terminal, as a pager's /dev/tty) or in
// poll/ppoll/select/epoll with no timeout (or a ppoll timeout of more than 10 s: an idle
// limit), and every byte sent before has been read by it (/proc/PID/io rchar). A wait with a
// shorter timeout (the Escape delay) is not a key wait; should one last half a second with no
// output, it counts as one all the same.
//
// Like xterm, the session answers a device-attributes question (ESC [ c) once it has taken in
// everything written before it (through libvterm, or with libvterm's answer when there is no
// screen), so the reader's wait for that answer ends.
//
// One session is one child process; the object is not copyable. Methods are for one test
// thread; the reader thread inside is the session's own.
#pragma once
#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef QUILL_HAVE_VTERM
#include "tests/support/vterm_screen.h"
#endif

namespace testsupport {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Generous: sanitizer builds on a loaded two-core machine.
constexpr Ms kPatience{30000};

// Keys as xterm (TERM=xterm-256color, keypad in normal mode) sends them.
namespace xterm {
constexpr std::string_view F1 = "\x1bOP", F2 = "\x1bOQ", F3 = "\x1bOR";
constexpr std::string_view Home = "\x1b[H", End = "\x1b[F";
constexpr std::string_view PgUp = "\x1b[5~", PgDn = "\x1b[6~";
constexpr std::string_view Up = "\x1b[A", Down = "\x1b[B";
constexpr std::string_view Escape = "\x1b", Enter = "\r", Backspace = "\x7f";
}  // namespace xterm

struct PtyOptions {
    std::string program;             // empty: the built reader (QUILLREST_BINARY)
    std::vector<std::string> args;   // after argv[0]
    // Added to the child's environment, which otherwise holds PATH, HOME,
    // TERM=xterm-256color, LANG=C.UTF-8 and any sanitizer options of ours. An empty value
    // removes the variable.
    std::map<std::string, std::string> env;
    int cols = 80, rows = 25;
    std::string cwd;  // empty: ours

    enum class Input {
        Terminal,       // standard input is the pseudo-terminal, as usual
        Pipe,           // a pipe: close_input() ends it
        OtherTerminal,  // a second pseudo-terminal, not the controlling one: close_input()
                        // hangs it up, so reads end without any signal
        Closed,         // no standard input at all (descriptor 0 closed)
    };
    Input input = Input::Terminal;

    // Standard output: the terminal, or a pipe that nobody reads (close_output() closes it,
    // so the next write fails with EPIPE).
    enum class Output { Terminal, Pipe };
    Output output = Output::Terminal;

    // Resource limits set in the child before the program starts (RLIMIT_AS, RLIMIT_FSIZE ...).
    std::vector<std::pair<decltype(RLIMIT_AS), rlim_t>> limits;

    // Start the program from a shell-like parent in the same session, in its own foreground
    // process group, so that job control (SIGTSTP) really stops it; otherwise the program is
    // the session leader, whose orphaned process group ignores stop signals.
    bool job_control = false;

    // Run this in the child (standard streams on the terminal) instead of a program; its
    // result is the exit status. Only async-signal-safe work belongs here.
    std::function<int()> child;

    bool screen = true;  // feed the libvterm screen (when built with it)
    // Never answer the program's questions (device attributes): a terminal that does not.
    bool silent = false;
    // Answer them this much later, as a terminal at the end of a slow link does.
    Ms answer_delay{0};

    // The process whose key waits press() waits for and whose reads it counts, when that is not
    // the program itself (a reader behind a telnet or ssh client): asked until it names one.
    std::function<pid_t()> key_reader;
};

// Bytes for a message: ESC, CR, LF and other control bytes written as \e, \r, \n, \xNN.
std::string printable(std::string_view s);

// How a process waits, read from /proc (its main thread): not in a wait for input, in one with
// no timeout (a key wait), in one with a timeout, or ended (a zombie has ended).
enum class InputWait { No, ForKey, Timed, Gone };
InputWait input_wait(pid_t pid);
char process_state(pid_t pid);  // the /proc state letter, 0 when gone or a zombie

// /proc/PID/io of a process.
struct ProcessIo {
    uint64_t rchar = 0, wchar = 0, syscr = 0, syscw = 0;
};
std::optional<ProcessIo> process_io(pid_t pid);

struct ExitStatus {
    bool exited = false;  // normal exit with code
    int code = 0;
    int signal = 0;  // ended by this signal
    rusage usage{};  // of the direct child (with job_control, the shell-like parent)
    std::string describe() const;
};

class PtySession {
public:
    explicit PtySession(PtyOptions options = {});
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Empty when the child started; else what went wrong (also in describe()).
    const std::string& error() const { return error_; }
    pid_t pid() const { return program_pid_; }  // the program (not the job-control shell)

    // ---- output
    size_t output_size() const;
    std::string output(size_t from = 0) const;
    Clock::time_point arrival(size_t offset) const;  // when the byte at offset arrived
    bool wait_output(size_t size, Ms timeout);       // until at least size bytes came

#ifdef QUILL_HAVE_VTERM
    // Calls pred with the screen after every piece of output (and now) until it returns true.
    bool wait_until(const std::function<bool(const VtermScreen&)>& pred, Ms timeout);
    void with_screen(const std::function<void(const VtermScreen&)>& f) const;
    std::string screen_text() const;  // every row, for messages
    // Waits until the screen shows the model (agreement_diff); "" then, else the difference.
    std::string wait_for_model(const screen::ScreenModel& m, Ms timeout = kPatience);
#endif

    // ---- keys
    // Waits until the program waits for a key, then sends keys and waits until the program
    // has read them all. False (with a note in describe()) when it does not come to wait or
    // does not read them in time, or has ended.
    bool press(std::string_view keys, Ms timeout = kPatience);
    // Time the last press() sent its bytes.
    Clock::time_point sent_at() const { return sent_at_; }
    // Sends at once, whatever the program is doing.
    void send(std::string_view bytes);
    // True when the program now waits for a key (one look, with a short settle).
    bool waiting_for_key();
    bool wait_for_key_wait(Ms timeout = kPatience);

    // Stops reading the terminal's output (true), so that the program's writes block once the
    // terminal's buffer is full, as with a terminal that stopped reading; false reads again.
    void hold_output(bool held);
    // The system call the program is in while asleep (its /proc syscall number), else -1.
    long sleeping_in() const;

    // ---- ending
    void close_input();  // Pipe: closes it; OtherTerminal: hangs up that terminal
    void close_output(); // Output::Pipe: closes the pipe's reading end
    void hang_up();      // closes the controlling terminal's master side
    void kill(int sig);  // to the program
    std::optional<ExitStatus> wait_exit(Ms timeout = kPatience);
    bool running();

    // ---- terminal and process
    termios modes() const;        // the terminal's modes, read on the slave side
    // Bytes on the controlling terminal's input that no one has read: what a shell after the
    // program would get.
    size_t unread_input() const;
    termios input_modes() const;  // OtherTerminal: that one's modes; else as modes()
    // The modes before the child started (a fresh pseudo-terminal's).
    const termios& initial_modes() const { return initial_; }
    const termios& initial_input_modes() const { return initial_input_; }
    void resize(int cols, int rows);
    char state() const;  // /proc state letter of the program: R, S, T, Z ...; 0 when gone
    using Io = ProcessIo;
    std::optional<Io> io() const;  // /proc/PID/io of the program (or of the key reader)
    pid_t key_pid() const;         // the key reader once found, else the program

    // A few lines about the session for failure messages: state, what it is blocked in, the
    // last bytes of output and (with libvterm) the screen.
    std::string describe() const;

private:
    using Blocked = InputWait;
    Blocked blocked() const;
    void start(PtyOptions& o);
    void reader_loop();
    void stop_reader();
    void note(std::string what);
    std::string answer_queries(std::string_view chunk);

    PtyOptions opts_;
    int master_ = -1, slave_ = -1;          // the controlling terminal
    int in_master_ = -1, in_slave_ = -1;    // OtherTerminal
    int pipe_w_ = -1;                       // Pipe
    int out_r_ = -1;                        // Output::Pipe
    int input_fd_ = -1;                     // where keys go
    pid_t child_pid_ = -1, program_pid_ = -1;
    mutable pid_t key_pid_ = -1;  // found by opts_.key_reader
    bool reaped_ = false;
    std::optional<ExitStatus> status_;
    std::string error_;
    std::string notes_;
    Clock::time_point sent_at_{};
    Clock::time_point timed_since_{};
    termios initial_{}, initial_input_{};

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::string out_;
    std::vector<std::pair<size_t, Clock::time_point>> chunks_;  // end offset, arrival
    std::string query_tail_;  // the start of a question seen at the end of the last read
    bool stop_ = false;
    bool held_ = false;
    std::thread reader_;
#ifdef QUILL_HAVE_VTERM
    std::unique_ptr<VtermScreen> vt_;
#endif
};

// Whole-termios comparison: "" when equal, else the fields that differ.
std::string termios_diff(const termios& a, const termios& b);

// "" when a program's whole output leaves the terminal's own settings as they were: the last
// scroll region it set is the whole screen again, and an alternate screen or a hidden cursor
// it asked for was given back afterwards; else what was left.
std::string given_back_problems(std::string_view out);

}  // namespace testsupport
