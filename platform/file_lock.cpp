// The directory lock: flock on an open descriptor of the directory. The holder of a lock
// is found in the system's lock table (/proc/locks), by the directory's device and inode.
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

uint32_t LockDirectory(const char* dir, LockWaitNotice onWait, int* handle, LockMode mode, double waitSeconds) {
  *handle = -1;
  if (uint32_t fault = FaultFor(FaultOp::Open)) return fault;
  std::string d = ResolvePath(dir);
  int fd = open(d.empty() ? "." : d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? kPathNotFound : MapErrno(errno);
  int how = mode == LockMode::Shared ? LOCK_SH : LOCK_EX;
  if (flock(fd, how | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      uint32_t rc = MapErrno(errno);
      close(fd);
      return rc;
    }
    if (onWait != nullptr) onWait(dir, HolderOf(fd));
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

void UnlockDirectory(int* handle) {
  if (*handle >= 0) close(*handle);
  *handle = -1;
}

}  // namespace platform
