// The inbox's log on standard error: one line per event (a request's outcome, a hook that failed,
// the server stopping), each starting with the UTC time, written whole so that lines from many
// threads never interleave.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// "2026-12-25T21:41:19Z" for a time in seconds since the epoch.
std::string UtcTimeText(time_t t);

// Writes "TIME TEXT\n" to standard error in one write.
void LogLine(std::string_view text);

// Text from outside (a path in a request, a header) made safe for one log line: bytes outside
// printable ASCII become %XX, and at most `limit` bytes are kept.
std::string LogSafe(std::string_view text, size_t limit = 200);
