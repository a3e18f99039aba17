// How the process ends, and what it gives back to the terminal on every way out.
//
// The restore record is process-wide and set up before raw mode: the modes to put back, and a
// short byte string that undoes what the output changed on the terminal (the scroll region;
// whoever draws registers it). The normal end puts both back through the usual paths; a
// signal, a stop, a fatal fault and std::terminate use restore_terminal(), which never blocks
// and is async-signal-safe.
//
// The ending record says which signal asked the reader to end (a handler sets it); key input
// ends once it is set.
#pragma once
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace terminal {

// ---- the restore record

constexpr size_t kMaxRestoreBytes = 64;

// Modes to put back on fd until disarm_modes(); armed before raw mode is set, for the input
// terminal (keys true) and a separate output terminal (two at most).
void arm_modes(int fd, const termios& saved, bool keys);
void disarm_modes();
// Puts the armed modes back (TCSANOW, so never waiting for output), the input terminal's once
// what has come in unread is discarded: a typed-ahead Ctrl-C read in cooked mode would
// raise a signal, and the terminal would throw away the output not yet shown, the give-back
// among it. Only while this process group has the terminal. False when none armed.
bool put_back_modes();
// The process group has terminal fd (or fd is no controlling terminal of anyone).
bool owns_terminal(int fd);

// The bytes that give the terminal's output back (at most kMaxRestoreBytes are kept), written
// to fd before a stop and on every way out that cannot end through the display.
void set_restore_output(int fd, std::string_view bytes);
// Writes them without blocking; with make_room, output the terminal has not taken yet is
// dropped when they do not fit (a terminal that stopped reading). False if they did not go out.
bool write_restore_output(bool make_room);
// The bytes (making room), then the modes. Async-signal-safe, never blocks.
void restore_terminal();

// A line on standard error, written without blocking (a stalled terminal loses it).
void say(const char* line);

// ---- the ending record (async-signal-safe)

void note_ending_signal(int sig);  // the first one counts
int ending_signal();               // 0: none
int64_t ending_since_ms();         // CLOCK_MONOTONIC ms of the ending signal
bool ending();                     // an ending signal came
void forget_ending();              // tests

// Microseconds and milliseconds on CLOCK_MONOTONIC.
int64_t monotonic_us();
int64_t monotonic_ms();

// ---- last resorts, set up first thing in main

// std::terminate restores the terminal, says why on standard error and exits with status 1
// (an uncaught exception is not unwound, so no destructor writes or allocates on the way:
// std::bad_alloc is "out of memory"); the fault signals
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT) restore it and then go on as they
// would have (default action, or a sanitizer's report), on a stack of their own so that a stack
// overflow reaches them too; SIGPIPE and SIGXFSZ are ignored, so a
// write past them fails with EPIPE or EFBIG and is handled where it happens.
void guard_process();

// Gives sig its default action, unblocks it and raises it: the process ends as that signal
// asks. Falls back to _exit(128 + sig) should the process survive.
[[noreturn]] void end_as_signal(int sig);
// Delivers sig with its default action now, unblocked meanwhile, and puts back its handler and
// mask if the process goes on (a stop, once continued). Async-signal-safe.
void raise_with_default_action(int sig);

}  // namespace terminal
