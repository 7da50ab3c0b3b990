// Whether two paths name one directory or file on disk, whatever their spelling, and the
// stamp that tells whether a file changed since it was last seen.
#pragma once
#include <cstdint>

namespace platform {

// True when a and b (resolved like every path, see path_resolve.h) are the same file
// system object: same device and inode, so links and "." or ".." steps do not hide it.
// When either cannot be examined, true only when both resolve to the same spelling.
bool SameFileObject(const char* a, const char* b);

// A file's identity, size and times: equal stamps mean the file was not changed in
// between (by anyone who changes its size, inode or times).
struct FileStamp {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified = 0;  // nanoseconds
  int64_t changed = 0;   // nanoseconds
  uint32_t links = 0;
  uint32_t mode = 0;  // permission bits
  uint32_t owner = 0;
  uint32_t group = 0;
};
// The same file with the same permission bits, owner and group: whether the user may
// replace it is still what it was.
inline bool SamePermissions(const FileStamp& a, const FileStamp& b) {
  return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.mode == b.mode &&
         a.owner == b.owner && a.group == b.group;
}
// The stamp of path (following links); exists is false when there is nothing there.
FileStamp StampOf(const char* path);
// The same for path exactly as written (no resolution without regard to case).
FileStamp StampOfExactPath(const char* path);
// The stamp of an open file.
FileStamp StampOfOpenFile(int fd);
inline bool SameStamp(const FileStamp& a, const FileStamp& b) {
  return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified == b.modified && a.changed == b.changed;
}
inline bool SameObject(const FileStamp& a, const FileStamp& b) {
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

}  // namespace platform
