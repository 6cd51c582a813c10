// The tty session: the terminal taken for the run and put back on every way out. Its modes and
// outputs, standard error kept off it, and the signals: handlers only set flags and wake the
// input wait through a pipe; every other signal that would end the process puts the terminal
// back with async-signal-safe calls, on a stack of its own (so that a stack overflow is caught
// too), and then ends it as that signal does.
#include "tty_session.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "break_signals.h"
#include "machine.h"
#include "terminal_capabilities.h"

volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_stop_asked = 0;
volatile sig_atomic_t g_continued = 0;
volatile sig_atomic_t g_terminal_taken = 0;
int g_wake_pipe[2] = {-1, -1};
int g_tty_in = STDIN_FILENO;
int g_tty_frames = -1;
termios g_saved_termios;

namespace {

int g_tty_out = STDOUT_FILENO;
bool g_frames_flag_set = false;  // g_tty_frames is g_tty_out itself with O_NONBLOCK set on it
// Two prepared restore sequences; the one in force is chosen by an index that is switched
// only after the other one is complete, so a fatal signal always writes a whole sequence.
char g_restore_text[2][128];
volatile sig_atomic_t g_restore_len[2] = {0, 0};
volatile sig_atomic_t g_restore_which = 0;

// ---------------------------------------------------------------------------------------------
// Standard error

int g_saved_stderr = -1;  // the real standard error while it is kept off the terminal
int g_kept_stderr = -1;   // what was written to standard error meanwhile
bool g_show_diagnostics = false;

}  // namespace

void KeepStderrOffTerminal() {
  if (g_saved_stderr >= 0 || !isatty(STDERR_FILENO)) return;
  g_show_diagnostics = DiagnosticsAsked();
  int kept = memfd_create("applyform-stderr", MFD_CLOEXEC);
  if (kept < 0) kept = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (kept < 0) return;
  int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || dup2(kept, STDERR_FILENO) < 0) {
    if (saved >= 0) close(saved);
    close(kept);
    return;
  }
  g_saved_stderr = saved;
  g_kept_stderr = kept;
}

// Puts standard error back, and writes out what was kept when diagnostics were asked for.
// Async-signal-safe: a fatal signal's handler calls it too.
void RestoreStderr() {
  if (g_saved_stderr < 0) return;
  dup2(g_saved_stderr, STDERR_FILENO);
  close(g_saved_stderr);
  g_saved_stderr = -1;
  if (g_show_diagnostics && lseek(g_kept_stderr, 0, SEEK_SET) == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(g_kept_stderr, buf, sizeof buf)) > 0)
      if (write(STDERR_FILENO, buf, static_cast<size_t>(n)) != n) break;
  }
  close(g_kept_stderr);
  g_kept_stderr = -1;
}

// ---------------------------------------------------------------------------------------------
// Signals

namespace {

// Every catchable signal whose default action ends the process, but the break signals and
// SIGPIPE and SIGXFSZ (ignored, so that the write that raised them fails instead); the
// real-time signals are added when the handlers are installed.
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE,  SIGILL,    SIGQUIT,   SIGSYS,
                                 SIGTRAP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,   SIGXCPU,
                                 SIGIO,   SIGPWR,  SIGSTKFLT};
struct sigaction g_old_actions[NSIG];
bool g_fatal_installed[NSIG];
alignas(16) char g_signal_stack[64 * 1024];

void Wake() {
  if (g_wake_pipe[1] < 0) return;
  char c = 1;
  ssize_t r = write(g_wake_pipe[1], &c, 1);
  (void)r;  // a full pipe already wakes the wait
}

void OnFlagSignal(int sig) {
  int saved = errno;
  if (sig == SIGWINCH)
    g_resized = 1;
  else if (sig == SIGTSTP)
    g_stop_asked = 1;
  else if (sig == SIGCONT)
    g_continued = 1;
  Wake();
  errno = saved;
}

void OnFatalSignal(int sig) {
  if (g_terminal_taken) {
    int which = g_restore_which;
    // Without blocking: a terminal that stopped reading must not keep the process alive.
    int fd = g_tty_frames >= 0 ? g_tty_frames : g_tty_out;
    ssize_t r = write(fd, g_restore_text[which], static_cast<size_t>(g_restore_len[which]));
    (void)r;
    tcsetattr(g_tty_in, TCSANOW, &g_saved_termios);
    if (g_frames_flag_set) fcntl(g_tty_out, F_SETFL, fcntl(g_tty_out, F_GETFL) & ~O_NONBLOCK);
  }
  RestoreStderr();
  // The handler was reset on entry and the signal is not blocked in it: raised again, it ends
  // the process with its default action, a core dump included.
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallHandler(int sig, void (*handler)(int), bool keep_old) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_ONSTACK | (handler == OnFatalSignal ? SA_RESETHAND | SA_NODEFER : SA_RESTART);
  sigaction(sig, &sa, keep_old ? &g_old_actions[sig] : nullptr);
}

void InstallFatalHandler(int sig) {
  struct sigaction old;
  // A signal ignored by whoever started the program (nohup, a shell) stays ignored.
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  InstallHandler(sig, OnFatalSignal, true);
  g_fatal_installed[sig] = true;
}

}  // namespace

void SetRestoreText(const std::string& text) {
  int next = 1 - g_restore_which;
  size_t n = std::min(text.size(), sizeof g_restore_text[0]);
  std::memcpy(g_restore_text[next], text.data(), n);
  g_restore_len[next] = static_cast<sig_atomic_t>(n);
  g_restore_which = next;
}

void InstallHandlers() {
  stack_t ss;
  std::memset(&ss, 0, sizeof ss);
  ss.ss_sp = g_signal_stack;
  ss.ss_size = sizeof g_signal_stack;
  sigaltstack(&ss, nullptr);
  InstallBreakHandlers(g_wake_pipe[1]);
  for (int sig : {SIGWINCH, SIGTSTP, SIGCONT}) InstallHandler(sig, OnFlagSignal, true);
  for (int sig : kFatalSignals) InstallFatalHandler(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) InstallFatalHandler(sig);
}

void RemoveHandlers() {
  RemoveBreakHandlers();
  for (int sig : {SIGWINCH, SIGTSTP, SIGCONT}) sigaction(sig, &g_old_actions[sig], nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!g_fatal_installed[sig]) continue;
    sigaction(sig, &g_old_actions[sig], nullptr);
    g_fatal_installed[sig] = false;
  }
}

void CatchStopSignal() { InstallHandler(SIGTSTP, OnFlagSignal, false); }

bool OpenWakePipe() {
  if (pipe(g_wake_pipe) != 0) return false;
  for (int fd : g_wake_pipe) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  return true;
}

void DrainWakePipe() {
  char drain[64];
  while (read(g_wake_pipe[0], drain, sizeof drain) > 0) {
  }
}

void CloseWakePipe() {
  for (int& fd : g_wake_pipe) {
    close(fd);
    fd = -1;
  }
}

// ---------------------------------------------------------------------------------------------
// The tty

// Opens the terminal a second time for the frontend's writes, non-blocking, so that the flag
// stays off the description the shell shares; where that fails, sets it on the output itself
// (taken off again on every way out).
void OpenFramesOutput() {
  if (g_tty_frames >= 0) return;
  const char* name = ttyname(g_tty_out);
  int fd = name != nullptr ? open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (fd < 0) {
    fcntl(g_tty_out, F_SETFL, fcntl(g_tty_out, F_GETFL) | O_NONBLOCK);
    g_frames_flag_set = true;
    fd = g_tty_out;
  }
  g_tty_frames = fd;
}

void CloseFramesOutput() {
  if (g_tty_frames < 0) return;
  if (g_frames_flag_set)
    fcntl(g_tty_out, F_SETFL, fcntl(g_tty_out, F_GETFL) & ~O_NONBLOCK);
  else
    close(g_tty_frames);
  g_tty_frames = -1;
  g_frames_flag_set = false;
}

// Puts the tty's settings back once what was written has gone out, or at once after `wait_ms`
// when the terminal is not reading (TCSADRAIN would wait for it for good).
void RestoreSettings(const termios& t, int wait_ms) {
  for (int waited = 0; waited < wait_ms; waited += 10) {
    int queued = 0;
    if (ioctl(g_tty_out, TIOCOUTQ, &queued) != 0 || queued == 0) break;
    usleep(10000);
  }
  tcsetattr(g_tty_in, TCSANOW, &t);
}

// Raw input without the tty's signal keys: Ctrl-C and Ctrl-Z come in as bytes, so that the
// decoder tells a typed one (a break, a stop) from one inside a paste (text, dropped).
// Ctrl-\ is an ordinary key here, not a core dump.
termios RawMode(const termios& t) {
  termios raw = t;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN | ISIG);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

void TerminalSize(int* cols, int* rows) {
  winsize ws;
  if (ioctl(g_tty_out, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    *cols = ws.ws_col;
    *rows = ws.ws_row;
  } else {
    *cols = kScreenCols;
    *rows = kScreenRows;
  }
}
