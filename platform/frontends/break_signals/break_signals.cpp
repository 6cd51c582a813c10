// The break signals' handler, shared by the terminal and the window frontends: counts, wakes
// the frontend's wait, and leaves everything else to the frontend outside the handler.
#include "break_signals.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

volatile sig_atomic_t g_break_signals = 0;

namespace {

volatile sig_atomic_t g_break_wake_fd = -1;
struct sigaction g_old_break_actions[NSIG];

void OnBreakSignal(int) {
  int saved = errno;
  g_break_signals = g_break_signals + 1;
  if (g_break_wake_fd >= 0) {
    char c = 1;
    ssize_t r = write(g_break_wake_fd, &c, 1);
    (void)r;  // a full pipe already wakes the wait
  }
  errno = saved;
}

}  // namespace

void InstallBreakHandlers(int wake_fd) {
  g_break_wake_fd = wake_fd;
  for (int sig : kBreakSignals) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnBreakSignal;
    sigemptyset(&sa.sa_mask);
    // On the terminal's signal stack where it has set one up (the window has none).
    sa.sa_flags = SA_ONSTACK | SA_RESTART;
    sigaction(sig, &sa, &g_old_break_actions[sig]);
  }
}

void RemoveBreakHandlers() {
  for (int sig : kBreakSignals) sigaction(sig, &g_old_break_actions[sig], nullptr);
  g_break_wake_fd = -1;
}
