// A file of fixed-size records in the current directory, as the program's form file needs it.
// No operation reports a failure: a failed create leaves the file closed and the write and
// close after it do nothing; a short write leaves what was written and is closed as usual.
#pragma once

#include <cstddef>
#include <cstdint>

struct RecordFile {
  int fd = -1;             // -1 when not open
  size_t record_size = 0;
};

// Creates `name` in the current directory or empties the regular file of that name, and opens
// it for writing records. A symbolic link, a directory or any other non-file under that name is
// not opened, followed or changed: the create fails.
void CreateRecordFile(RecordFile& file, const char* name, size_t record_size);
// Writes one record at the current position. On a short or failed write the file keeps what was
// written.
void WriteRecord(RecordFile& file, const uint8_t* record);
// Flushes the file to storage and closes it.
void CloseRecordFile(RecordFile& file);
