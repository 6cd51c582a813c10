// The log's one writer: whole lines to standard error, each in a single write(2).
#include "log.h"

#include <unistd.h>

#include <cstdio>

#include "write_whole.h"

std::string UtcTimeText(time_t t) {
  struct tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

void LogLine(std::string_view text) {
  std::string line = UtcTimeText(time(nullptr));
  line += ' ';
  line += text;
  line += '\n';
  // One write keeps the line whole beside other threads' lines; a short write (a full pipe
  // read by nobody) is finished, an error drops the line rather than stopping the server.
  WriteWhole(STDERR_FILENO, line.data(), line.size());
}

std::string LogSafe(std::string_view text, size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() >= limit) {
      out += "...";
      break;
    }
    auto u = static_cast<unsigned char>(c);
    if (u > 0x20 && u < 0x7F && c != '%') {
      out += c;
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", u);
      out += escape;
    }
  }
  return out;
}
