// Whether two paths name one directory or file on disk, whatever their spelling, and the
// stamp that tells whether a file changed since it was last seen.
#pragma once
#include <sys/stat.h>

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
  bool link = false;  // the name is a symbolic link (the rest describes its target)
  // A stamp the program made for a file it just wrote itself, without looking at it:
  // identity, size and permissions are exact, and its times are unknown but lie between
  // ownFrom and ownTo (real time, nanoseconds). 0: the times are exact.
  int64_t ownFrom = 0;
  int64_t ownTo = 0;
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
// The stamp a stat gave.
FileStamp StampOfOpenedFile(const struct stat& st);
// True when the times of exact lie in the span of own's writes.
inline bool OwnTimes(const FileStamp& own, const FileStamp& exact) {
  return exact.ownTo == 0 && exact.modified >= own.ownFrom && exact.modified <= own.ownTo &&
         exact.changed >= own.ownFrom && exact.changed <= own.ownTo;
}
// A stamp made for the program's own write matches the file's stamp when the file's times
// lie within that write's span: a change by another process within one time-stamp tick
// after the program's write can go unseen, as for the directory listings.
inline bool SameStamp(const FileStamp& a, const FileStamp& b) {
  if (!(a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size && a.link == b.link)) {
    return false;
  }
  if (a.ownTo != 0) return OwnTimes(a, b);
  if (b.ownTo != 0) return OwnTimes(b, a);
  return a.modified == b.modified && a.changed == b.changed;
}
inline bool SameObject(const FileStamp& a, const FileStamp& b) {
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

}  // namespace platform
