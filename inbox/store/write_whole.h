// The inbox's one blocking write loop, for the log's lines, a hook's input and the host key's
// file: every byte or as many as the descriptor took before it failed.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

// Writes the `size` bytes at `data` to `fd`, again after a signal and after a short write;
// gives how many were written, fewer than `size` when a write failed or wrote nothing (errno
// then says why).
inline size_t WriteWhole(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}
