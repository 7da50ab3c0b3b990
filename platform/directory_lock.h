// A lock on a directory itself (flock on the directory), so that taking it never leaves a
// file behind. Held from Acquire until the object ends.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

class DirectoryLock {
 public:
  DirectoryLock() = default;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();
  // Takes the lock (exclusive, or shared with other shared holders), waiting as long as
  // another process holds it; onWait runs once, before the wait, when one is needed.
  uint32_t Acquire(const std::string& dir, bool exclusive, void (*onWait)(const std::string& dir));

 private:
  int fd_ = -1;
};

}  // namespace platform
