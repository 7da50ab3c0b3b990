// Appending lines to the move log: O_APPEND, one write per line, nothing buffered.
#include "platform/append_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/path_resolve.h"

namespace platform {

AppendFile::~AppendFile() { Close(); }

uint32_t AppendFile::Open(const char* path) {
  Close();
  if (Sandboxed()) return kAccessDenied;
  std::string target = ResolvePath(path);
  std::string dir, name;
  SplitPath(target, &dir, &name);
  BeginDirectoryChange(dir);
  // Not blocking on a pipe without a reader; writes block again once it is open.
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return errno == ENOENT ? kPathNotFound : MapErrno(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || fcntl(fd, F_SETFL, O_APPEND) != 0) {
    close(fd);
    return kAccessDenied;
  }
  EndDirectoryChange(dir, name, DT_REG, std::string());
  fd_ = fd;
  return kOk;
}

uint32_t AppendFile::Append(std::string_view line) {
  if (fd_ < 0) return kInvalidParameter;
  // With O_APPEND each write lands at the end as a whole; a short write (a full disk) is
  // followed by the rest.
  while (!line.empty()) {
    ssize_t n = write(fd_, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return (errno == ENOSPC || errno == EDQUOT) ? kDiskFull : kWriteFault;
    }
    line.remove_prefix(static_cast<size_t>(n));
  }
  return kOk;
}

void AppendFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace platform
