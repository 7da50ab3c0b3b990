// File identity by device and inode (the store's "same folder" test), and file stamps.
#include "platform/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <string>

#include "platform/dry_run_overlay.h"
#include "platform/folder_handles.h"
#include "platform/path_resolve.h"

namespace platform {

bool SameFileObject(const char* a, const char* b) {
  // Each through its directory's handle (StampOf), following links.
  FileStamp sa = StampOf(a);
  FileStamp sb = StampOf(b);
  if (sa.exists && sb.exists) return sa.device == sb.device && sa.inode == sb.inode;
  std::string ra = ResolvePath(a);
  std::string rb = ResolvePath(b);
  while (ra.size() > 1 && ra.back() == '/') ra.pop_back();
  while (rb.size() > 1 && rb.back() == '/') rb.pop_back();
  return ra == rb;
}

}  // namespace platform

namespace platform {

namespace {

FileStamp FromStat(const struct stat& st) {
  FileStamp s;
  s.exists = true;
  s.regular = S_ISREG(st.st_mode);
  s.directory = S_ISDIR(st.st_mode);
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = static_cast<uint64_t>(st.st_size);
  // The cast comes before the multiplication so that the product is 64-bit; 2 s and 5 ns give
  // 2000000005.
  s.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  s.links = static_cast<uint32_t>(st.st_nlink);
  // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
  s.mode = static_cast<uint32_t>(st.st_mode & 07777);
  s.owner = static_cast<uint32_t>(st.st_uid);
  s.group = static_cast<uint32_t>(st.st_gid);
  return s;
}

// The stamp of path through its directory's handle: one call for a name that is not a
// symbolic link, a second one following a link. False (errno set) when the directory
// has no handle (a dry run, a missing directory) or the name is missing.
bool StampThroughHandle(const std::string& path, FileStamp* out, bool* noHandle) {
  *noHandle = true;
  if (overlay::gOn || path.empty() || path.back() == '/') return false;
  std::string dir, name;
  SplitPath(path, &dir, &name);
  FolderLook look;
  if (name.empty() || name == "." || name == ".." || !LookAtFolder(dir, &look)) return false;
  *noHandle = false;
  struct stat st {};
  if (fstatat(look.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  bool link = S_ISLNK(st.st_mode);
  if (link && fstatat(look.fd, name.c_str(), &st, 0) != 0) return false;
  *out = FromStat(st);
  out->link = link;
  return true;
}

FileStamp StampOfWritten(const std::string& written) {
  FileStamp s;
  bool noHandle = true;
  if (StampThroughHandle(written, &s, &noHandle)) return s;
  if (!noHandle) return FileStamp();
  struct stat st {};
  if (ViewStat(written.c_str(), &st) != 0) return FileStamp();
  s = FromStat(st);
  struct stat own {};
  s.link = ViewLstat(written.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  return s;
}

}  // namespace

FileStamp StampOf(const char* path) {
  // The name as written first: an exact match is what the resolution would find too.
  std::string written = WrittenPath(path);
  FileStamp s = StampOfWritten(written);
  if (s.exists || (errno != ENOENT && errno != ENOTDIR)) return s;
  std::string resolved = ResolvePath(path);
  if (resolved == written) return FileStamp();
  return StampOfWritten(resolved);
}

FileStamp StampOfExactPath(const char* path) { return StampOfWritten(WrittenPath(path)); }

FileStamp StampOfOpenedFile(const struct stat& st) { return FromStat(st); }

// Asks the descriptor, not a path, so the stamp stays that of the opened file even if its name is
// replaced meanwhile.
FileStamp StampOfOpenFile(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return FileStamp();
  return FromStat(st);
}

}  // namespace platform
