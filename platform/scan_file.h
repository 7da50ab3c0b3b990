// A file read once from start to end, as a scan of the store reads each message: an
// open, one read and a close for a file smaller than the caller's buffer, no stat.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/file_identity.h"

namespace platform {

// Sequential reader (RAII). Open reads the first bytes at once: a file the directory's
// kept listing gives as a regular file, whose first read comes short, has been read whole
// (a regular file's read stops short only at its end), so it costs no further call. What
// the listing gives as another type is refused unread; where the listing tells nothing,
// or the first read tells nothing (no bytes, a full buffer, an error), the file is looked
// at: only a regular file is read, as InputFile does. Nothing ever waits for a FIFO or a
// terminal (it is opened without blocking).
class ScanFile {
 public:
  ScanFile() = default;
  ScanFile(const ScanFile&) = delete;
  ScanFile& operator=(const ScanFile&) = delete;
  ~ScanFile();
  // Opens path (as written, then resolved without regard to case) and reads up to size
  // bytes into buffer; *got is how many. kOk, kAccessDenied for what is not a regular
  // file (a directory, a device, a FIFO), or the open's own failure (kFileNotFound ...).
  uint32_t Open(const char* path, char* buffer, size_t size, size_t* got);
  // The next bytes, 0 at the end; *code is set on failure (the end then too).
  size_t Read(char* buffer, size_t size, uint32_t* code);
  // The open file's stamp now (exists false when none is open). The file stays open until
  // Close, the next Open or the end of the object, so its stamp can be taken after reading.
  FileStamp Stamp() const;
  // Bytes from offset, as many as one read gives (less only at the end); -1 on failure.
  long ReadAt(uint64_t offset, char* buffer, size_t size) const;
  void Close();

 private:
  int fd_ = -1;
  bool atEnd_ = false;
};

}  // namespace platform
