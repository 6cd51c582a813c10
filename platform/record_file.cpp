// Fixed-size record files on the real file system. Failures are silent by design: the caller's
// run goes on exactly as after a success. What is opened is only ever a regular file under the
// given name in the current directory; a link planted under that name is never followed.
#include "platform/record_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void CreateRecordFile(RecordFile& file, const char* name, size_t record_size) {
  file.fd = -1;
  file.record_size = record_size;
  // O_NONBLOCK keeps a FIFO under the name from blocking the open; it is refused below anyway.
  int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
    close(fd);
    return;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file.fd = fd;
}

void WriteRecord(RecordFile& file, const uint8_t* record) {
  if (file.fd < 0) return;
  size_t done = 0;
  while (done < file.record_size) {
    ssize_t n = write(file.fd, record + done, file.record_size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk or an I/O error: what was written stays
    done += static_cast<size_t>(n);
  }
}

void CloseRecordFile(RecordFile& file) {
  if (file.fd < 0) return;
  fsync(file.fd);
  close(file.fd);
  file.fd = -1;
}
