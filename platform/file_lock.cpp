// The directory lock: flock on an open descriptor of the directory.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/path_resolve.h"
#include "platform/signals.h"

namespace platform {

uint32_t LockDirectory(const char* dir, void (*onWait)(const char* dir), int* handle, LockMode mode) {
  *handle = -1;
  if (uint32_t fault = FaultFor(FaultOp::Open)) return fault;
  std::string d = ResolvePath(dir);
  // An empty resolved path means the current directory. O_CLOEXEC matters for the lock: a program
  // started meanwhile would otherwise inherit the descriptor and keep the flock after
  // UnlockDirectory closes it here.
  int fd = open(d.empty() ? "." : d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? kPathNotFound : MapErrno(errno);
  int how = mode == LockMode::Shared ? LOCK_SH : LOCK_EX;
  // Tried without blocking first, so onWait is called only when another holder is in the way.
  if (flock(fd, how | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      uint32_t rc = MapErrno(errno);
      close(fd);
      return rc;
    }
    if (onWait != nullptr) onWait(dir);
    BeginBlockingWait();  // a termination signal need not wait for the other run
    int rc;
    do {
      rc = flock(fd, how);
    } while (rc != 0 && errno == EINTR);
    // Saved before EndBlockingWait, which could change errno.
    int err = errno;
    EndBlockingWait();
    if (rc != 0) {
      close(fd);
      return MapErrno(err);
    }
  }
  *handle = fd;
  return kOk;
}

void UnlockDirectory(int* handle) {
  // Closing the descriptor releases the flock; the -1 set afterwards makes a second call do
  // nothing.
  if (*handle >= 0) close(*handle);
  *handle = -1;
}

}  // namespace platform
