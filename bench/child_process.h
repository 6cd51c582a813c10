// What the benchmarks that start a server do with it: read its start lines from a pipe, and end
// it with SIGTERM, with SIGKILL after a time limit; every wait is bounded.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

// What `fd` gives until `lines` line ends have come, it ends, `seconds` have passed or `stop`
// (when given) is set.
inline std::string ReadLines(int fd, int lines, double seconds, const std::atomic<bool>* stop = nullptr) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::string text;
  while (std::count(text.begin(), text.end(), '\n') < lines && std::chrono::steady_clock::now() < end &&
         !(stop && *stop)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// Sends `pid` SIGTERM and waits up to `seconds` for its end: its wait status, or -1 when it
// had to be killed with SIGKILL (and was reaped).
inline int TerminateWithin(pid_t pid, double seconds) {
  kill(pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}
