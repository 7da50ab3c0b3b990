// The directory lock: flock on an open descriptor of the directory, and the lock on a file
// that is replaced whole. The holder of a lock is found in the system's lock table
// (/proc/locks), by the directory's device and inode.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/path_resolve.h"
#include "platform/signals.h"

namespace platform {
namespace {

constexpr long kPollNanoseconds = 20 * 1000 * 1000;

double Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long HolderOf(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  FILE* table = std::fopen("/proc/locks", "re");
  if (table == nullptr) return 0;
  char line[256];
  long holder = 0;
  while (holder == 0 && std::fgets(line, sizeof line, table) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters are marked "->".
    char kind[16], advisory[16], access[16];
    long pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    int n = std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, advisory, access, &pid, &major, &minor, &inode);
    if (n == 7 && std::strcmp(kind, "FLOCK") == 0 && inode == st.st_ino && makedev(major, minor) == st.st_dev &&
        pid != getpid()) {
      holder = pid;
    }
  }
  std::fclose(table);
  return holder;
}

}  // namespace

long LockHolderOf(const char* dir) {
  std::string d = ResolvePath(dir);
  int fd = open(d.empty() ? "." : d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  long holder = HolderOf(fd);
  close(fd);
  return holder;
}

namespace {

// Locks the open fd (closed on failure) as LockDirectory describes; shown names it to onWait.
uint32_t LockDescriptor(int fd, const char* shown, LockWaitNotice onWait, int* handle, LockMode mode,
                        double waitSeconds) {
  int how = mode == LockMode::Shared ? LOCK_SH : LOCK_EX;
  if (flock(fd, how | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      uint32_t rc = MapErrno(errno);
      close(fd);
      return rc;
    }
    if (onWait != nullptr) onWait(shown, HolderOf(fd));
    if (waitSeconds == 0) {
      close(fd);
      return kLockTimeout;
    }
    BeginBlockingWait();  // a termination signal need not wait for the other run
    int rc;
    int err = 0;
    if (waitSeconds < 0) {
      do {
        rc = flock(fd, how);
      } while (rc != 0 && errno == EINTR);
      err = errno;
    } else {
      double deadline = Now() + waitSeconds;
      for (;;) {
        rc = flock(fd, how | LOCK_NB);
        if (rc == 0 || (errno != EWOULDBLOCK && errno != EINTR)) {
          err = errno;
          break;
        }
        if (Now() >= deadline) {
          err = -1;
          break;
        }
        struct timespec pause = {0, kPollNanoseconds};
        nanosleep(&pause, nullptr);
      }
    }
    EndBlockingWait();
    if (rc != 0) {
      close(fd);
      return err == -1 ? kLockTimeout : MapErrno(err);
    }
  }
  *handle = fd;
  return kOk;
}

}  // namespace

uint32_t LockDirectory(const char* dir, LockWaitNotice onWait, int* handle, LockMode mode, double waitSeconds) {
  *handle = -1;
  if (uint32_t fault = FaultFor(FaultOp::Open)) return fault;
  std::string d = ResolvePath(dir);
  int fd = open(d.empty() ? "." : d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? kPathNotFound : MapErrno(errno);
  return LockDescriptor(fd, dir, onWait, handle, mode, waitSeconds);
}

uint32_t LockFile(const char* path, int* handle) {
  *handle = -1;
  if (Sandboxed()) return kAccessDenied;
  if (uint32_t fault = FaultFor(FaultOp::Open)) return fault;
  std::string p = ResolvePath(path);
  for (;;) {
    // Never waited for (a FIFO) and never written: made empty when missing.
    int fd = open(p.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return errno == ENOENT ? kPathNotFound : MapErrno(errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return kAccessDenied;
    }
    if (uint32_t code = LockDescriptor(fd, path, nullptr, handle, LockMode::Exclusive, kWaitForever)) return code;
    // The holder before may have replaced the file: the lock is the one on the file there now.
    struct stat now;
    if (stat(p.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) return kOk;
    UnlockDirectory(handle);
  }
}

void UnlockDirectory(int* handle) {
  // Closing the descriptor releases the flock; the -1 set afterwards makes a second call do
  // nothing.
  if (*handle >= 0) close(*handle);
  *handle = -1;
}

}  // namespace platform
