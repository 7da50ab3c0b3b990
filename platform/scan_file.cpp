// The one-pass reader of message files: the open's and the read's own answers stand in
// for a stat before reading, so the common message costs open, read and close.
#include "platform/scan_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dry_run_overlay.h"
#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/path_resolve.h"

namespace platform {
namespace {

// One read, again when a signal broke in before any byte came.
ssize_t ReadOnce(int fd, char* buffer, size_t size) {
  for (;;) {
    ssize_t n = read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

ScanFile::~ScanFile() { Close(); }

void ScanFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  atEnd_ = false;
}

uint32_t ScanFile::Open(const char* path, char* buffer, size_t size, size_t* got) {
  Close();
  *got = 0;
  if (uint32_t fault = FaultFor(FaultOp::Open)) return fault;
  unsigned char listed = DT_UNKNOWN;
  int fd = OpenResolvedForReading(path, &listed);
  if (fd < 0) return MapErrno(errno);
  fd_ = fd;
  // What the directory's listing knows to be no regular file (a FIFO, a device, a
  // directory, a socket) is never read; a name it knows as a link, or does not know, is
  // looked at after a short first read, which a FIFO or a terminal can give too.
  if (listed != DT_UNKNOWN && listed != DT_REG && listed != DT_LNK) {
    Close();
    return kAccessDenied;
  }
  if (uint32_t fault = FaultFor(FaultOp::Read)) {
    Close();
    return fault;
  }
  ssize_t n = size == 0 ? 0 : ReadOnce(fd, buffer, size);
  if (n > 0 && static_cast<size_t>(n) < size && listed == DT_REG) {
    atEnd_ = true;
    *got = static_cast<size_t>(n);
    return kOk;
  }
  // Nothing, a full buffer or an error: only a regular file goes on being read.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return kAccessDenied;
  }
  // A read error on a regular file ends its reading, as an empty file would.
  atEnd_ = n <= 0;
  if (n < 0) n = 0;
  *got = static_cast<size_t>(n);
  return kOk;
}

FileStamp ScanFile::Stamp() const { return fd_ >= 0 ? StampOfOpenFile(fd_) : FileStamp(); }

long ScanFile::ReadAt(uint64_t offset, char* buffer, size_t size) const {
  if (fd_ < 0) return -1;
  for (;;) {
    ssize_t n = pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

size_t ScanFile::Read(char* buffer, size_t size, uint32_t* code) {
  *code = kOk;
  if (fd_ < 0) {
    *code = kInvalidParameter;
    return 0;
  }
  if (atEnd_ || size == 0) return 0;
  if (uint32_t fault = FaultFor(FaultOp::Read)) {
    *code = fault;
    return 0;
  }
  ssize_t n = ReadOnce(fd_, buffer, size);
  if (n < 0) {
    *code = MapErrno(errno);
    return 0;
  }
  if (static_cast<size_t>(n) < size) atEnd_ = true;
  return static_cast<size_t>(n);
}

}  // namespace platform
