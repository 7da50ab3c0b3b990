// A lock on a directory (flock on the directory itself: no lock file is made), exclusive
// for one writer or shared among readers, held until it is released or the process ends;
// and a lock on a file that is replaced whole.
#pragma once
#include <cstdint>

namespace platform {

enum class LockMode { Exclusive, Shared };

// What a wait for the lock is told: the directory and the process holding its lock (0
// when it cannot be found out).
using LockWaitNotice = void (*)(const char* dir, long holder);
constexpr double kWaitForever = -1;

// Takes the lock on dir. When another process holds it, calls onWait once and then waits
// up to waitSeconds (kWaitForever: as long as it takes; 0: not at all), giving
// kLockTimeout when the time ran out (a termination signal ends the wait and the
// process). kOk, or the code of the failure (kPathNotFound when dir is missing or not a
// directory).
uint32_t LockDirectory(const char* dir, LockWaitNotice onWait, int* handle,
                       LockMode mode = LockMode::Exclusive, double waitSeconds = kWaitForever);
// The process that holds a lock on dir (from the system's lock table), 0 when unknown.
long LockHolderOf(const char* dir);
void UnlockDirectory(int* handle);
// An exclusive lock on the regular file at path (made empty when missing), for a file that
// is replaced whole by a rename while the lock is held: once taken, the lock is on the
// file that path names then (a holder before may have replaced it). Waits as long as it
// takes (a termination signal ends the wait); a FIFO or anything else than a regular file
// there is kAccessDenied. Released by UnlockDirectory.
uint32_t LockFile(const char* path, int* handle);

// The lock as an object: released when it ends.
class DirectoryLockHold {
 public:
  DirectoryLockHold() = default;
  DirectoryLockHold(const DirectoryLockHold&) = delete;
  DirectoryLockHold& operator=(const DirectoryLockHold&) = delete;
  ~DirectoryLockHold() { UnlockDirectory(&handle_); }
  uint32_t Acquire(const char* dir, LockMode mode, LockWaitNotice onWait, double waitSeconds = kWaitForever) {
    if (handle_ >= 0) return 0;
    return LockDirectory(dir, onWait, &handle_, mode, waitSeconds);
  }

 private:
  int handle_ = -1;
};

}  // namespace platform
