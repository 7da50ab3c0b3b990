// The directory lock: flock on an open descriptor of the directory; released when the
// descriptor closes, and by the kernel when the process ends in any way.
#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"

namespace platform {

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) close(fd_);
}

uint32_t DirectoryLock::Acquire(const std::string& dir, bool exclusive,
                                void (*onWait)(const std::string& dir)) {
  if (fd_ >= 0) return kOk;
  int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? kPathNotFound : MapErrno(errno);
  int how = exclusive ? LOCK_EX : LOCK_SH;
  if (flock(fd, how | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      uint32_t code = MapErrno(errno);
      close(fd);
      return code;
    }
    if (onWait != nullptr) onWait(dir);
    while (flock(fd, how) != 0) {
      if (errno == EINTR) continue;
      uint32_t code = MapErrno(errno);
      close(fd);
      return code;
    }
  }
  fd_ = fd;
  return kOk;
}

}  // namespace platform
