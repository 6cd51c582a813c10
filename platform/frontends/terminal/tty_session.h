// The tty session: the terminal taken for the run (raw modes, a non-blocking output for the
// frames, standard error kept off it, signal handlers) and put back on every way out, a fatal
// signal's included. The frontend's loop waits on the file descriptors and flags here.
#pragma once

#include <termios.h>

#include <csignal>
#include <string>

// Flags the signal handlers set; the frontend takes them outside the handlers.
extern volatile sig_atomic_t g_resized;     // SIGWINCH
extern volatile sig_atomic_t g_stop_asked;  // SIGTSTP (or Ctrl-Z typed)
extern volatile sig_atomic_t g_continued;   // SIGCONT
// Whether the terminal is in the program's modes, so that a fatal signal puts it back.
extern volatile sig_atomic_t g_terminal_taken;
// A byte is written to g_wake_pipe[1] by every handler, so that the input wait wakes.
extern int g_wake_pipe[2];
// The terminal's input, and the terminal opened a second time, non-blocking, for everything the
// frontend writes: a terminal that stops reading never holds the program in write(). -1 until
// opened.
extern int g_tty_in;
extern int g_tty_frames;
// The terminal's settings as the program found them.
extern termios g_saved_termios;

// Standard error: while the program owns the terminal, what anything writes there (a sound
// library that finds no device, say) goes into a file in memory instead of over the screen.
// With APPLYFORM_DIAGNOSTICS set, it is written out once the terminal is restored.
void KeepStderrOffTerminal();
// Puts standard error back, and writes out what was kept when diagnostics were asked for.
// Async-signal-safe: a fatal signal's handler calls it too.
void RestoreStderr();

// Sets what a fatal signal writes to the terminal before the process ends (at most 128 bytes).
void SetRestoreText(const std::string& text);
// Installs the handlers: the break signals (break_signals.h), SIGWINCH, SIGTSTP and SIGCONT as
// flags, every signal that would end the process as a restore of the terminal first; all on a
// signal stack of their own.
void InstallHandlers();
// Puts back the actions InstallHandlers found.
void RemoveHandlers();
// Catches SIGTSTP again after a stop that let it take its default action.
void CatchStopSignal();

// Opens the wake pipe, non-blocking and closed on exec; false (errno set) when it cannot.
bool OpenWakePipe();
// Reads whatever wake-ups the pipe holds.
void DrainWakePipe();
void CloseWakePipe();

// Opens the terminal a second time for the frontend's writes, non-blocking, so that the flag
// stays off the description the shell shares; where that fails, sets it on the output itself
// (taken off again on every way out).
void OpenFramesOutput();
void CloseFramesOutput();
// Puts the tty's settings back once what was written has gone out, or at once after `wait_ms`
// when the terminal is not reading (TCSADRAIN would wait for it for good).
void RestoreSettings(const termios& t, int wait_ms);
// Raw input without the tty's signal keys: Ctrl-C and Ctrl-Z come in as bytes, so that the
// decoder tells a typed one (a break, a stop) from one inside a paste (text, dropped).
// Ctrl-\ is an ordinary key here, not a core dump.
termios RawMode(const termios& t);
// The terminal's size in cells; 80 x 25 when it does not say.
void TerminalSize(int* cols, int* rows);
