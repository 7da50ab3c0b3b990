// A lock on a directory (flock on the directory itself: no lock file is made), exclusive
// for one writer or shared among readers, held until it is released or the process ends.
#pragma once
#include <cstdint>

namespace platform {

enum class LockMode { Exclusive, Shared };

// Takes the lock on dir. When another process holds it, calls onWait once and then waits
// (a termination signal ends the wait and the process). kOk, or the code of the failure
// (kPathNotFound when dir is missing or not a directory).
uint32_t LockDirectory(const char* dir, void (*onWait)(const char* dir), int* handle,
                       LockMode mode = LockMode::Exclusive);
void UnlockDirectory(int* handle);

// The lock as an object: released when it ends.
class DirectoryLockHold {
 public:
  DirectoryLockHold() = default;
  DirectoryLockHold(const DirectoryLockHold&) = delete;
  DirectoryLockHold& operator=(const DirectoryLockHold&) = delete;
  ~DirectoryLockHold() { UnlockDirectory(&handle_); }
  uint32_t Acquire(const char* dir, LockMode mode, void (*onWait)(const char* dir)) {
    if (handle_ >= 0) return 0;
    return LockDirectory(dir, onWait, &handle_, mode);
  }

 private:
  int handle_ = -1;
};

}  // namespace platform
