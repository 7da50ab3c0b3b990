// An exclusive lock on a directory (flock on the directory itself: no lock file is made),
// held until it is released or the process ends.
#pragma once
#include <cstdint>

namespace platform {

// Takes the lock on dir. When another process holds it, calls onWait once and then waits
// (a termination signal ends the wait and the process). kOk, or the code of the failure.
uint32_t LockDirectory(const char* dir, void (*onWait)(const char* dir), int* handle);
void UnlockDirectory(int* handle);

}  // namespace platform
