// The terminal frontend: runs the machine in the terminal the program was started from. Raw
// keys come in through the key decoder; frames go out without blocking, paced by how far the
// terminal is behind, in the alternate screen until the program puts the DOS screen back, and
// then on the user's own screen, where only what the program writes after that point is drawn.
// Every way out puts the terminal back.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host.h"
#include "key_decoder.h"
#include "launch_setting.h"
#include "machine.h"
#include "terminal_frame.h"
#include "terminal_frontend.h"
#include "terminal_link.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Standard error: while the program owns the terminal, what anything writes there (a sound
// library that finds no device, say) goes into a file in memory instead of over the screen.
// With APPLYFORM_DIAGNOSTICS set, it is written out once the terminal is restored.

int g_saved_stderr = -1;  // the real standard error while it is kept off the terminal
int g_kept_stderr = -1;   // what was written to standard error meanwhile
bool g_show_diagnostics = false;

bool DiagnosticsAsked() {
  const char* v = std::getenv("APPLYFORM_DIAGNOSTICS");
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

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
// Signals: handlers only set flags and wake the input wait through a pipe; every other signal
// that would end the process puts the terminal back with async-signal-safe calls, on a stack of
// its own (so that a stack overflow is caught too), and then ends it as that signal does.

volatile sig_atomic_t g_break_signals = 0;  // SIGINT, SIGTERM, SIGHUP seen
volatile sig_atomic_t g_resized = 0;        // SIGWINCH
volatile sig_atomic_t g_stop_asked = 0;     // SIGTSTP
volatile sig_atomic_t g_continued = 0;      // SIGCONT
int g_wake_pipe[2] = {-1, -1};

int g_tty_out = STDOUT_FILENO;
// The terminal opened a second time, non-blocking, for everything the frontend writes: a
// terminal that stops reading never holds the program in write(). -1 until opened.
int g_tty_frames = -1;
bool g_frames_flag_set = false;  // g_tty_frames is g_tty_out itself with O_NONBLOCK set on it
int g_tty_in = STDIN_FILENO;
termios g_saved_termios;
// Two prepared restore sequences; the one in force is chosen by an index that is switched
// only after the other one is complete, so a fatal signal always writes a whole sequence.
char g_restore_text[2][128];
volatile sig_atomic_t g_restore_len[2] = {0, 0};
volatile sig_atomic_t g_restore_which = 0;
volatile sig_atomic_t g_terminal_taken = 0;

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};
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
  else
    g_break_signals = g_break_signals + 1;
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

void SetRestoreText(const std::string& text) {
  int next = 1 - g_restore_which;
  size_t n = std::min(text.size(), sizeof g_restore_text[0]);
  std::memcpy(g_restore_text[next], text.data(), n);
  g_restore_len[next] = static_cast<sig_atomic_t>(n);
  g_restore_which = next;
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

void InstallHandlers() {
  stack_t ss;
  std::memset(&ss, 0, sizeof ss);
  ss.ss_sp = g_signal_stack;
  ss.ss_size = sizeof g_signal_stack;
  sigaltstack(&ss, nullptr);
  for (int sig : kBreakSignals) InstallHandler(sig, OnFlagSignal, true);
  for (int sig : {SIGWINCH, SIGTSTP, SIGCONT}) InstallHandler(sig, OnFlagSignal, true);
  for (int sig : kFatalSignals) InstallFatalHandler(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) InstallFatalHandler(sig);
}

void RemoveHandlers() {
  for (int sig : kBreakSignals) sigaction(sig, &g_old_actions[sig], nullptr);
  for (int sig : {SIGWINCH, SIGTSTP, SIGCONT}) sigaction(sig, &g_old_actions[sig], nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!g_fatal_installed[sig]) continue;
    sigaction(sig, &g_old_actions[sig], nullptr);
    g_fatal_installed[sig] = false;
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

constexpr uint64_t kMinFrameMicros = 1000000 / 70 + 1;  // at most 70 frames a second
constexpr int kCursorReportWaitMs = 500;
// The start-up queries' answers are taken as they come while the run goes on; where one is
// needed (the cursor row, once the DOS screen is back) it is awaited until this long after the
// queries went out.
constexpr uint64_t kStartupAnswerMicros = 500000;
// A terminal that has not answered the start-up device attributes request this long after it
// went out never answers: its frames are paced by the pseudo-terminal alone.
constexpr uint64_t kLinkAnswerMicros = 1000000;
// Asked after a frame: its answer says the frame is drawn.
constexpr const char* kDeviceAttributesRequest = "\x1b[c";
// At the end, or before a stop, what is still queued is written while the terminal takes it;
// one that takes nothing for this long is not reading, and is given up on.
constexpr int kOutputStallMs = 400;
// Before the terminal is handed back, the answers still to come are awaited (else they would
// reach the shell as typed text): half a second, and the time the bytes unanswered take at
// 56 kbit/s, up to 4 s; after a break (Ctrl-C, a signal), which must end the run at once, only
// while each next answer comes within kBreakAnswerGapMicros.
constexpr uint64_t kAnswerWaitMicros = 500000;
constexpr uint64_t kBreakAnswerGapMicros = 300000;
constexpr uint64_t kSlowLinkBytesPerSecond = 7000;
constexpr uint64_t kAnswerWaitMaxMicros = 4000000;
// Kitty keyboard protocol: push "disambiguate escape codes", so that Esc comes as CSI 27 u and
// is known at once instead of after the lone-Esc wait; pop it before the alternate screen goes
// (each screen keeps its own stack of flags).
constexpr const char* kKittyPush = "\x1b[>1u";
// Ctrl-Z as a byte (the tty makes no SIGTSTP of it) or as the kitty protocol reports it.
constexpr uint8_t kCtrlZ = 26;

// What ends the terminal's part in the run: colours, synchronized output, the character set
// (a frame cut short may have left the line-drawing set on), bracketed paste, the keyboard
// flags, the palette, the cursor's shape and visibility.
std::string LeaveSequence(bool alternate, bool kitty, bool shape_changed, bool palette) {
  std::string s = "\x1b[?2026l\x1b[0m\x1b(B\x1b[?2004l";
  if (kitty) s += "\x1b[<u";
  if (palette) s += kPaletteReset;
  if (shape_changed) s += "\x1b[0 q";
  s += "\x1b[?25h";
  if (alternate) s += "\x1b[?1049l";
  return s;
}

// Whether a background colour is light: its luma above the middle grey.
bool IsLight(uint32_t rgb) {
  int r = static_cast<int>(rgb >> 16 & 0xFF), g = static_cast<int>(rgb >> 8 & 0xFF), b = static_cast<int>(rgb & 0xFF);
  return 299 * r + 587 * g + 114 * b > 128 * 1000;
}

class TerminalFrontend : public Frontend {
 public:
  explicit TerminalFrontend(Machine& machine) : machine_(machine) {}
  bool Open(GlyphChoice glyphs, std::string* error);
  void DrawFrame(const Machine& m) override;
  void TakeInput(int64_t timeout_micros) override;
  void FlushInput() override;
  void Close() override;

 private:
  void Draw(const Machine& m);
  void Send(const char* data, size_t len);
  void Send(const std::string& s) { Send(s.data(), s.size()); }
  void Flush();
  bool DrainOutput(int stall_ms);
  bool MayDraw(uint64_t now);
  void ReadWaitingInput();
  void AwaitAnswers();
  void DrawSizeNotice();
  void EnterScreen(const std::string& queries = "");
  void LeaveScreen();
  void Suspend();
  void Resume();
  void Detach();
  void HandleSignals();
  void ReadInput(uint64_t now);
  void Deliver(const std::vector<KeyEvent>& events);
  bool AskCursorPosition(int* row, int* col);
  std::vector<KeyEvent> Ask(const char* query, KeyEventKind last, int wait_ms);
  void TakeReply(const KeyEvent& e);
  void AwaitStartupAnswers();
  void UpdateRestoreText();
  void BeginDosScreen(const Machine& m);
  bool TooSmall() const { return cols_ < kMinTerminalCols || rows_ < kMinTerminalRows; }
  void HoldWhileTooSmall();

  Machine& machine_;  // the machine it shows and types into
  termios raw_{};
  ColourDepth depth_ = ColourDepth::kTrueColour;
  KeyDecoder decoder_{};
  std::vector<KeyEvent> events_;
  TermScreen shown_;
  std::string out_;
  std::string pending_;      // queued for the terminal, not yet taken by the tty
  size_t pending_from_ = 0;  // where in pending_ the next write starts
  LinkGate gate_;
  int cols_ = kScreenCols, rows_ = kScreenRows;
  int start_row_ = 0, start_col_ = 0;  // the terminal cursor at start-up (or resume), 0-based
  int start_model_row_ = 0;            // the model's cursor row for it, noted with the DOS screen
  bool alternate_ = false;   // in the alternate screen
  bool kitty_ = false;       // the terminal speaks the kitty keyboard protocol
  bool dos_screen_ = false;  // drawing on the user's own screen
  bool notice_shown_ = false;
  bool closed_ = false;
  bool input_open_ = true;
  bool frame_pending_ = false;
  uint64_t last_frame_micros_ = 0;
  DosScreenFollower follower_;
  std::vector<Keystroke> early_keys_;  // typed before the machine was ready for them
  int early_breaks_ = 0;
  bool machine_ready_ = false;
  bool flushing_ = false;      // keys read now were typed before a keyboard flush: dropped
  bool detached_ = false;      // ended while stopped: the terminal, restored then, is left alone
  uint64_t delivered_ = 0;     // keys and breaks handed to the machine so far
  int breaks_ = 0;             // breaks handed to the machine: the run is ending at once
  // The start-up queries: sent with entering the screen, answered (or not) while the run goes on;
  // the device attributes answer comes last, so with it every answer there will be is in.
  bool answers_pending_ = false;
  uint64_t queries_sent_micros_ = 0;
  bool cursor_known_ = false;
  bool palette_allowed_ = false;     // not inside tmux or screen, which redraw on each change
  uint32_t palette_answered_ = 0;    // bit n: palette entry n was reported
  bool palette_ = false;             // fades played as palette changes
  bool background_known_ = false;    // the terminal reported its background colour
  uint32_t background_rgb_ = 0;
  bool ascii_ = false;               // no UTF-8: ASCII stand-ins and the line-drawing set
  bool holding_ = false;             // inside HoldWhileTooSmall
};

bool TerminalFrontend::Open(GlyphChoice glyphs, std::string* error) {
  LaunchSetting setting = CurrentLaunchSetting();
  if (std::string missing = TerminalMissing(setting); !missing.empty()) {
    *error = "cannot run in the terminal: " + missing;
    return false;
  }
  const char* term = std::getenv("TERM");
  ascii_ = glyphs == GlyphChoice::kAscii ||
           (glyphs == GlyphChoice::kFromLocale &&
            LocaleNamesOtherCharset(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")));
  ResetKeyDecoder(&decoder_);
  if (tcgetattr(g_tty_in, &g_saved_termios) != 0) {
    *error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
    return false;
  }
  if (pipe(g_wake_pipe) != 0) {
    *error = std::string("cannot create a pipe: ") + std::strerror(errno);
    return false;
  }
  for (int fd : g_wake_pipe) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }

  ColourEnvironment env;
  env.term = term;
  if (const char* ct = std::getenv("COLORTERM")) env.colorterm = ct;
  env.in_tmux = std::getenv("TMUX") != nullptr;
  // tmux answers palette queries unreliably and redraws the whole pane on each palette change;
  // screen passes neither through.
  palette_allowed_ = !env.in_tmux && std::getenv("STY") == nullptr && !env.term.starts_with("screen") &&
                     !env.term.starts_with("tmux");
  TerminfoColours caps = ReadTerminfo(env.term);
  env.terminfo_rgb = caps.rgb;
  // An entry without a colour count describes a terminal without colours.
  env.terminfo_colours = caps.found ? std::max(caps.colours, 0) : -1;
  depth_ = DetectColourDepth(env);

  InstallHandlers();
  KeepStderrOffTerminal();
  OpenFramesOutput();
  raw_ = RawMode(g_saved_termios);
  tcsetattr(g_tty_in, TCSADRAIN, &raw_);
  g_terminal_taken = 1;
  SetRestoreText(LeaveSequence(false, false, false, false));
  TerminalSize(&cols_, &rows_);

  // Where the user's cursor is decides where the exit credit goes. The model starts with its
  // cursor on its last row at the left; once the answer comes, that model row is the terminal
  // cursor's row and the rows above map upward. Until then (and when no answer comes) it is
  // the terminal's bottom row, so the credit goes on a fresh line.
  start_row_ = rows_ - 1;
  start_col_ = 0;
  start_model_row_ = std::min(rows_, kScreenRows) - 1;
  machine_.cursor.row = static_cast<uint8_t>(start_model_row_);
  machine_.cursor.col = 0;

  // Every start-up query in one write with entering the screen, the cursor position first
  // (where the user's cursor is before the screen changes) and the device attributes last
  // (which every terminal answers): the cursor position, the kitty keyboard flags, the
  // background colour (for the exit credit), the 16 palette entries.
  std::string queries = "\x1b[6n\x1b[?u\x1b]11;?\x1b\\";
  if (palette_allowed_) {
    queries += "\x1b]4";
    for (int i = 0; i < 16; ++i) queries += ";" + std::to_string(i) + ";?";
    queries += "\x1b\\";
  }
  queries += kDeviceAttributesRequest;
  answers_pending_ = true;
  queries_sent_micros_ = MonotonicMicros();
  gate_.Queued(queries.size());
  gate_.Asked(queries_sent_micros_);
  // Counted already: the accounting starts with the request at the queries' end.
  pending_ = queries;
  EnterScreen();
  return true;
}

// A reply to the start-up queries, applied as it comes.
void TerminalFrontend::TakeReply(const KeyEvent& e) {
  if (e.kind == KeyEventKind::kDeviceAttributes) gate_.Answered();
  if (!answers_pending_) return;
  switch (e.kind) {
    case KeyEventKind::kCursorPosition:
      if (cursor_known_) break;
      cursor_known_ = true;
      start_row_ = std::clamp(e.row - 1, 0, rows_ - 1);
      start_col_ = std::clamp(e.col - 1, 0, cols_ - 1);
      break;
    case KeyEventKind::kKittyFlags:
      if (kitty_) break;
      kitty_ = true;
      // Esc comes as CSI 27 u from now on; the flags are pushed on the alternate screen's stack.
      if (alternate_) Send(kKittyPush, std::strlen(kKittyPush));
      UpdateRestoreText();
      break;
    case KeyEventKind::kPaletteColour:
      if (e.index < 16) palette_answered_ |= 1u << e.index;
      break;
    case KeyEventKind::kBackgroundColour:
      background_known_ = true;
      background_rgb_ = e.rgb;
      break;
    case KeyEventKind::kDeviceAttributes:
      answers_pending_ = false;
      // A terminal that reported all 16 palette entries takes them set, too: from the next frame
      // on, the DAC is played as palette changes.
      if (palette_allowed_ && palette_answered_ == 0xFFFF && alternate_ && !dos_screen_) {
        palette_ = true;
        shown_.valid = false;
        shown_.palette_known = false;
        frame_pending_ = true;
        UpdateRestoreText();
      }
      break;
    default:
      break;
  }
}

// Waits for the start-up answers still to come, up to their time limit; keys read meanwhile
// are kept.
void TerminalFrontend::AwaitStartupAnswers() {
  uint64_t until = queries_sent_micros_ + kStartupAnswerMicros;
  while (answers_pending_ && input_open_) {
    uint64_t now = MonotonicMicros();
    if (now >= until) break;
    pollfd p = {g_tty_in, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>((until - now + 999) / 1000));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ReadInput(MonotonicMicros());
  }
  answers_pending_ = false;
}

// Sends a query and reads the terminal's replies until one of kind `last` comes or wait_ms
// pass; keys that arrive meanwhile are kept. Gives the replies seen.
std::vector<KeyEvent> TerminalFrontend::Ask(const char* query, KeyEventKind last, int wait_ms) {
  std::vector<KeyEvent> replies;
  Send(query, std::strlen(query));
  DrainOutput(wait_ms);
  uint64_t until = MonotonicMicros() + static_cast<uint64_t>(wait_ms) * 1000;
  for (;;) {
    uint64_t now = MonotonicMicros();
    if (now >= until) return replies;
    pollfd p = {g_tty_in, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>((until - now + 999) / 1000));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return replies;
    char buf[256];
    ssize_t n = read(g_tty_in, buf, sizeof buf);
    if (n <= 0) return replies;
    std::vector<KeyEvent> events;
    DecodeKeys(&decoder_, reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n), MonotonicMicros(), &events);
    bool done = false;
    for (const KeyEvent& e : events) {
      if (e.kind == KeyEventKind::kKeystroke || e.kind == KeyEventKind::kCtrlBreak) continue;
      replies.push_back(e);
      done |= e.kind == last;
    }
    Deliver(events);
    if (done) return replies;
  }
}

// DSR 6: where the terminal's cursor is, 0-based (on resume, when the answer is needed at once).
bool TerminalFrontend::AskCursorPosition(int* row, int* col) {
  for (const KeyEvent& e : Ask("\x1b[6n", KeyEventKind::kCursorPosition, kCursorReportWaitMs)) {
    if (e.kind != KeyEventKind::kCursorPosition) continue;
    *row = e.row - 1;
    *col = e.col - 1;
    return true;
  }
  return false;
}

void TerminalFrontend::EnterScreen(const std::string& queries) {
  alternate_ = !dos_screen_;
  std::string s = queries;
  if (alternate_) s += "\x1b[?1049h";
  if (alternate_ && kitty_) s += kKittyPush;
  s += "\x1b[?25l\x1b[?2004h";
  Send(s);
  shown_.cursor_visible = false;
  shown_.pen_known = false;
  shown_.cursor_row = shown_.cursor_col = -1;
  if (alternate_) shown_.valid = false;
  shown_.palette_known = false;  // the palette is set again with the next frame
  notice_shown_ = false;
  UpdateRestoreText();
}

void TerminalFrontend::LeaveScreen() {
  Send(LeaveSequence(alternate_, alternate_ && kitty_, shown_.cursor_style != -1, alternate_ && palette_));
  alternate_ = false;
  shown_.cursor_style = -1;
  shown_.cursor_visible = true;
  UpdateRestoreText();
}

void TerminalFrontend::UpdateRestoreText() {
  SetRestoreText(LeaveSequence(alternate_, alternate_ && kitty_, shown_.cursor_style != -1, alternate_ && palette_) +
                 (dos_screen_ ? "\r\n" : ""));
}

void TerminalFrontend::DrawSizeNotice() {
  out_.clear();
  out_ += "\x1b[?2026h\x1b[0m\x1b[2J\x1b[?25l";
  std::vector<std::string> lines = SizeNoticeLines(cols_, rows_, cols_);
  for (int row = 0; row < static_cast<int>(lines.size()) && row < rows_; ++row) {
    AppendMove(&out_, row, 0);
    out_ += lines[static_cast<size_t>(row)];
  }
  out_ += "\x1b[?2026l";
  Send(out_);
  out_.clear();
  shown_.valid = false;
  shown_.pen_known = false;
  shown_.cursor_visible = false;
  shown_.cursor_row = shown_.cursor_col = -1;
  notice_shown_ = true;
}

// From the first frame after the DOS screen came back: the user's own screen, with the model's
// cursor row at the terminal cursor's row, and the cells as the model's blank screen.
void TerminalFrontend::BeginDosScreen(const Machine& m) {
  // Where the user's cursor was is needed now: its answer is awaited if it has not come yet.
  if (answers_pending_) AwaitStartupAnswers();
  std::string leave = "\x1b[?2026l\x1b[0m";
  if (kitty_) leave += "\x1b[<u";
  if (palette_) leave += kPaletteReset;  // the user's own screen in the user's own colours
  leave += "\x1b[?1049l";
  Send(leave);
  alternate_ = false;
  dos_screen_ = true;
  palette_ = false;
  for (auto& row : shown_.cells)
    for (TermCell& c : row) c = DosBlankCell();
  shown_.valid = true;
  shown_.pen_known = false;
  shown_.cursor_row = start_row_;
  shown_.cursor_col = start_col_;
  // Only the console's scrolls after the restore move the user's screen (Farewell's line end
  // scrolls it when the cursor was on the last row).
  follower_ = StartFollowing(start_model_row_, start_row_, m.restore_scroll_count);
  UpdateRestoreText();
}

// Queues bytes for the terminal and writes what the tty takes now.
void TerminalFrontend::Send(const char* data, size_t len) {
  if (len == 0) return;
  pending_.append(data, len);
  gate_.Queued(len);
  Flush();
}

// Writes what is queued as far as the tty takes it without blocking.
void TerminalFrontend::Flush() {
  while (pending_from_ < pending_.size()) {
    ssize_t n = write(g_tty_frames, pending_.data() + pending_from_, pending_.size() - pending_from_);
    if (n > 0) {
      pending_from_ += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      break;  // the terminal is gone: nothing more can be shown
    }
  }
  pending_.clear();
  pending_from_ = 0;
}

// Writes everything queued, waiting while the terminal takes it; false when it took nothing
// for stall_ms (it is not reading) and the rest is still queued.
bool TerminalFrontend::DrainOutput(int stall_ms) {
  Flush();
  while (!pending_.empty()) {
    pollfd p = {g_tty_frames, POLLOUT, 0};
    int r = poll(&p, 1, stall_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    Flush();
  }
  return true;
}

// Whether the next frame may go out now: what was queued has been taken by the tty, and the
// terminal has drawn all but the last few kilobytes sent (answers already in are read first).
bool TerminalFrontend::MayDraw(uint64_t now) {
  Flush();
  if (!pending_.empty()) return false;
  if (!gate_.AnswersSeen() && !gate_.NoAnswers() && now - queries_sent_micros_ >= kLinkAnswerMicros)
    gate_.NeverAnswers();
  gate_.ExpireLost(now);
  if (!gate_.MaySend()) ReadWaitingInput();
  return gate_.MaySend();
}

// Reads what the terminal has sent so far, without waiting.
void TerminalFrontend::ReadWaitingInput() {
  for (int reads = 0; input_open_ && reads < 8; ++reads) {
    pollfd p = {g_tty_in, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
    ReadInput(MonotonicMicros());
  }
}

// Reads input until every request sent is answered, for as long as the link needs for the
// bytes unanswered; a break signal meanwhile ends the wait.
void TerminalFrontend::AwaitAnswers() {
  uint64_t now = MonotonicMicros();
  uint64_t until = now + std::min(kAnswerWaitMaxMicros,
                                  kAnswerWaitMicros + gate_.InFlight() * 1000000 / kSlowLinkBytesPerSecond);
  int breaks = g_break_signals;
  uint64_t gap_until = breaks_ > 0 ? now + kBreakAnswerGapMicros : UINT64_MAX;
  while (gate_.Outstanding() > 0 && input_open_ && g_break_signals <= breaks) {
    now = MonotonicMicros();
    if (now >= std::min(until, gap_until)) break;
    size_t outstanding = gate_.Outstanding();
    pollfd fds[2] = {{g_wake_pipe[0], POLLIN, 0}, {g_tty_in, POLLIN, 0}};
    int r = poll(fds, 2, static_cast<int>((std::min(until, gap_until) - now + 999) / 1000));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(g_wake_pipe[0], drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) ReadInput(MonotonicMicros());
    if (gap_until != UINT64_MAX && gate_.Outstanding() < outstanding) gap_until = MonotonicMicros() + kBreakAnswerGapMicros;
  }
}

void TerminalFrontend::Draw(const Machine& m) {
  frame_pending_ = false;
  if (detached_) return;
  last_frame_micros_ = MonotonicMicros();
  if (m.dos_screen_restored && !dos_screen_) BeginDosScreen(m);
  out_.clear();
  FrameLayout layout;
  layout.depth = depth_;
  layout.palette = palette_;
  layout.terminal_cols = cols_;
  layout.terminal_rows = rows_;
  layout.ascii = ascii_;
  if (dos_screen_) {
    FollowScrolls(m, rows_, &follower_, &shown_, &out_);
    layout.dos_screen = true;
    layout.row_offset = follower_.row_offset;
    layout.light_background = background_known_ && IsLight(background_rgb_);
  } else if (TooSmall()) {
    if (!notice_shown_) DrawSizeNotice();
    return;
  } else {
    layout.view_top = ViewTop(m, rows_);
    FrameOrigin origin = CentredOrigin(cols_, rows_);
    layout.origin_row = origin.row;
    layout.origin_col = origin.col;
  }
  notice_shown_ = false;
  int style_before = shown_.cursor_style;
  RenderFrame(m, layout, &shown_, &out_);
  if (!out_.empty()) {
    // The answer to this request says the frame is drawn.
    if (gate_.MayAsk()) {
      out_ += kDeviceAttributesRequest;
      Send(out_);
      gate_.Asked(MonotonicMicros());
    } else {
      Send(out_);
    }
  }
  if (shown_.cursor_style != style_before) UpdateRestoreText();
}

void TerminalFrontend::DrawFrame(const Machine& m) {
  if (closed_) return;
  machine_ready_ = true;
  HandleSignals();
  HoldWhileTooSmall();
  uint64_t now = MonotonicMicros();
  if (now - last_frame_micros_ < kMinFrameMicros || !MayDraw(now)) {
    // Drawn in the input wait once the frame's time has come and the terminal has caught up:
    // then the newest screen, frames in between never sent.
    frame_pending_ = true;
    return;
  }
  Draw(m);
}

void TerminalFrontend::Deliver(const std::vector<KeyEvent>& events) {
  for (const KeyEvent& e : events) {
    switch (e.kind) {
      case KeyEventKind::kKeystroke:
        if (e.ch == kCtrlZ && e.scan == 0) {
          // Ctrl-Z typed (the decoder drops it inside a paste) suspends as the tty would.
          g_stop_asked = 1;
          break;
        }
        if (flushing_) break;
        ++delivered_;
        if (machine_ready_)
          QueueKeystroke(machine_, e.ch, e.scan);
        else
          early_keys_.push_back({e.ch, e.scan});
        break;
      case KeyEventKind::kCtrlBreak:
        ++delivered_;
        ++breaks_;
        if (machine_ready_)
          PressCtrlBreak(machine_);
        else
          ++early_breaks_;
        break;
      default:
        TakeReply(e);
        break;
    }
  }
}

void TerminalFrontend::ReadInput(uint64_t now) {
  char buf[4096];
  ssize_t n = read(g_tty_in, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    // The terminal is gone (hung up): end the run as a hang-up signal would.
    input_open_ = false;
    g_break_signals = g_break_signals + 1;
    return;
  }
  events_.clear();
  DecodeKeys(&decoder_, reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n), now, &events_);
  if (holding_) {
    // While the notice stands no key reaches the run; only a break ends it.
    events_.erase(std::remove_if(events_.begin(), events_.end(),
                                 [](const KeyEvent& e) { return e.kind == KeyEventKind::kKeystroke; }),
                  events_.end());
  }
  Deliver(events_);
}

// While the terminal is too small for the screen the run stands still: this does not return,
// so machine time does not move on and the program sees no key, until the terminal is large
// enough or a break (Ctrl-C, SIGTERM, SIGHUP, a hang-up) is pending, which ends the run.
void TerminalFrontend::HoldWhileTooSmall() {
  if (holding_ || dos_screen_ || !machine_ready_ || !TooSmall()) return;
  holding_ = true;
  while (TooSmall() && !machine_.keyboard.break_flag && !closed_ && !detached_) {
    if (!notice_shown_) DrawSizeNotice();
    pollfd fds[3] = {{g_wake_pipe[0], POLLIN, 0},
                     {input_open_ ? g_tty_in : -1, POLLIN, 0},
                     {pending_.empty() ? -1 : g_tty_frames, POLLOUT, 0}};
    int r = poll(fds, 3, -1);
    if (r > 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) Flush();
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (fds[0].revents & POLLIN)) {
      char drain[64];
      while (read(g_wake_pipe[0], drain, sizeof drain) > 0) {
      }
    }
    if (r > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) ReadInput(MonotonicMicros());
    HandleSignals();
  }
  holding_ = false;
  // Keys typed while the notice stood are not the run's: the decoder may still hold part of
  // one (a lone Esc waiting for its time).
  ResetKeyDecoder(&decoder_);
}

void TerminalFrontend::Suspend() {
  LeaveScreen();
  if (DrainOutput(kOutputStallMs)) AwaitAnswers();
  RestoreSettings(g_saved_termios, kOutputStallMs);
  g_terminal_taken = 0;
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);  // stops here until continued
  InstallHandler(SIGTSTP, OnFlagSignal, false);
  if (g_break_signals > 0) {
    // Ended while stopped (the shell's kill sends SIGTERM, then SIGCONT): the run ends without
    // touching the terminal again, which may belong to another job by now.
    Detach();
    return;
  }
  Resume();
}

void TerminalFrontend::Detach() {
  detached_ = true;
  input_open_ = false;
  g_continued = 0;
}

// Back from a stop: the terminal is ours again and everything is drawn anew.
void TerminalFrontend::Resume() {
  g_continued = 0;
  tcsetattr(g_tty_in, TCSANOW, &raw_);
  g_terminal_taken = 1;
  // Answers to requests sent before the stop may have gone to the shell.
  gate_.Forget();
  TerminalSize(&cols_, &rows_);
  // The shell has written on the user's screen meanwhile: what the program writes there after
  // the restore goes from a fresh line where the cursor is now.
  int row = rows_ - 1, col = 0;
  AskCursorPosition(&row, &col);
  if (col != 0) {
    Send("\r\n", 2);
    row = std::min(row + 1, rows_ - 1);
  }
  start_row_ = row;
  start_col_ = 0;
  if (dos_screen_) {
    // Text written since the restore is drawn again there.
    for (auto& r : shown_.cells)
      for (TermCell& c : r) c = DosBlankCell();
    follower_ = StartFollowing(std::min<int>(machine_.cursor.row, kScreenRows - 1), row, machine_.scroll_count);
  }
  EnterScreen();
  shown_.cursor_style = -1;
  if (machine_ready_) Draw(machine_);
}

void TerminalFrontend::HandleSignals() {
  if (g_stop_asked) {
    g_stop_asked = 0;
    Suspend();
  }
  if (g_continued && !detached_) {
    // Continued without our own stop (SIGSTOP from outside): the modes may have been changed.
    g_continued = 0;
    tcsetattr(g_tty_in, TCSANOW, &raw_);
    if (!dos_screen_) shown_.valid = false;
    if (machine_ready_) Draw(machine_);
  }
  if (g_resized) {
    g_resized = 0;
    int old_cols = cols_, old_rows = rows_;
    TerminalSize(&cols_, &rows_);
    if (!dos_screen_ && (cols_ != old_cols || rows_ != old_rows)) {
      shown_.valid = false;
      notice_shown_ = false;
      if (machine_ready_ && !(holding_ && TooSmall())) Draw(machine_);
    }
  }
  while (g_break_signals > 0 && machine_ready_) {
    g_break_signals = g_break_signals - 1;
    ++delivered_;
    ++breaks_;
    PressCtrlBreak(machine_);
  }
}

void TerminalFrontend::TakeInput(int64_t timeout_micros) {
  if (closed_) return;
  machine_ready_ = true;
  HoldWhileTooSmall();
  for (const Keystroke& k : early_keys_) QueueKeystroke(machine_, k.ch, k.scan);
  early_keys_.clear();
  for (; early_breaks_ > 0; --early_breaks_) PressCtrlBreak(machine_);
  // Waiting for a key, the program stands still: what it drew since the last frame boundary
  // is shown now (nothing is written when nothing changed), as no boundary comes until a key.
  if (timeout_micros == kWaitForever) frame_pending_ = true;
  // A timed wait ends early only for input that arrives during it: keys already queued (typed
  // ahead, waiting for the program to read them) must not turn the wait into a spin.
  const uint64_t delivered_before = delivered_;
  uint64_t start = MonotonicMicros();
  uint64_t deadline = timeout_micros == kWaitForever ? UINT64_MAX : start + static_cast<uint64_t>(timeout_micros);
  for (;;) {
    HandleSignals();
    uint64_t now = MonotonicMicros();
    bool may_draw = false;
    if (frame_pending_ && now - last_frame_micros_ >= kMinFrameMicros) may_draw = MayDraw(now);
    if (may_draw) Draw(machine_);
    if (timeout_micros == kWaitForever ? machine_.keyboard.count != 0 || machine_.keyboard.break_flag
                                       : delivered_ != delivered_before)
      return;
    uint64_t wake = deadline;
    // A frame held back for the terminal waits for its answer, for the tty to take what is
    // queued, or for the request to count as lost; the program's clock does not wait for it.
    if (frame_pending_ && !may_draw && now - last_frame_micros_ >= kMinFrameMicros) {
      wake = std::min(wake, gate_.LostAt());
      if (!gate_.AnswersSeen() && !gate_.NoAnswers()) wake = std::min(wake, queries_sent_micros_ + kLinkAnswerMicros);
    } else if (frame_pending_) {
      wake = std::min(wake, last_frame_micros_ + kMinFrameMicros);
    }
    uint64_t key_deadline = KeyDecoderDeadline(decoder_);
    if (now >= key_deadline) {
      // A lone Esc, or a sequence that never finished, is settled now.
      events_.clear();
      DecodeKeys(&decoder_, nullptr, 0, now, &events_);
      Deliver(events_);
      continue;
    }
    wake = std::min(wake, key_deadline);
    if (now >= wake) {
      if (now >= deadline) return;
      continue;
    }
    int wait_ms = wake == UINT64_MAX ? -1 : static_cast<int>(std::min<uint64_t>((wake - now + 999) / 1000, 1 << 30));
    pollfd fds[3] = {{g_wake_pipe[0], POLLIN, 0},
                     {input_open_ ? g_tty_in : -1, POLLIN, 0},
                     {pending_.empty() ? -1 : g_tty_frames, POLLOUT, 0}};
    int r = poll(fds, 3, wait_ms);
    if (r > 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) Flush();
    if (r < 0 && errno != EINTR) return;
    if (r > 0 && (fds[0].revents & POLLIN)) {
      char drain[64];
      while (read(g_wake_pipe[0], drain, sizeof drain) > 0) {
      }
    }
    if (r > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) ReadInput(MonotonicMicros());
  }
}

// Everything the terminal holds now was typed before the flush: read and dropped, with the
// sequences the decoder has half read. Breaks, a stop asked for and the terminal's answers
// are still acted on; a paste under way stays a paste.
void TerminalFrontend::FlushInput() {
  if (closed_) return;
  early_keys_.clear();
  flushing_ = true;
  // Bounded, so that a terminal that never stops sending cannot hold the program here.
  for (int reads = 0; input_open_ && reads < 64; ++reads) {
    pollfd p = {g_tty_in, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) break;
    ReadInput(MonotonicMicros());
  }
  flushing_ = false;
  bool in_paste = decoder_.in_paste;
  uint64_t last = decoder_.last_micros;
  ResetKeyDecoder(&decoder_);
  decoder_.in_paste = in_paste;
  decoder_.last_micros = last;
}

void TerminalFrontend::Close() {
  if (closed_) return;
  HandleSignals();
  if (!detached_ && (machine_.dos_screen_restored || dos_screen_)) {
    // The last of what the program wrote on the user's screen, then the prompt on a fresh line.
    Draw(machine_);
    out_ = "\x1b[?2026h\x1b[0m";
    int row = std::min<int>(machine_.cursor.row, kScreenRows - 1) + follower_.row_offset;
    int col = std::min<int>(machine_.cursor.col, cols_ - 1);
    AppendMove(&out_, std::clamp(row, 0, rows_ - 1), col);
    if (col != 0) out_ += "\r\n";
    Send(out_);
  }
  if (!detached_) {
    LeaveScreen();
    // What is still queued (at most a frame and the way out) goes while the terminal reads.
    bool drained = DrainOutput(kOutputStallMs);
    if (drained) AwaitAnswers();
    RestoreSettings(g_saved_termios, drained ? kOutputStallMs : 0);
  }
  pending_.clear();
  pending_from_ = 0;
  g_terminal_taken = 0;
  CloseFramesOutput();
  RestoreStderr();
  RemoveHandlers();
  for (int& fd : g_wake_pipe) {
    close(fd);
    fd = -1;
  }
  closed_ = true;
}

}  // namespace

Frontend* OpenTerminalFrontend(Machine& machine, GlyphChoice glyphs, std::string* error) {
  static TerminalFrontend frontend(machine);
  if (!frontend.Open(glyphs, error)) return nullptr;
  return &frontend;
}
