// Whether two paths name one directory or file on disk, whatever their spelling.
#pragma once

namespace platform {

// True when a and b (resolved like every path, see path_resolve.h) are the same file
// system object: same device and inode, so links and "." or ".." steps do not hide it.
// When either cannot be examined, true only when both resolve to the same spelling.
bool SameFileObject(const char* a, const char* b);

}  // namespace platform
